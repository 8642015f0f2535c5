/*
 * Asks a Cover Art Archive server for a release's image list as JSON and fetches image bytes over
 * HTTP. create settles the base address once, and the const calls build on one another: the list
 * gives the front cover, whose address at the chosen size goes to the downloader. Failed
 * transfers, statuses outside 200 to 299 and unreadable answers come back as error results, while
 * a failing default constructor ends the program.
 */
#include "cover_art_archive/cover_art_archive.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "http_client/http_client.h"
#include "strict_json/record_reader.h"

namespace torvex::cover_art_archive {

using foundation::Error;
using foundation::Result;

namespace {

// Used for the JSON list as well as for images, so the image size limit also bounds the list.
http_client::Request get_request(const std::string& url, bool allow_http, std::chrono::milliseconds timeout) {
  http_client::Request request;
  request.url = url;
  request.allow_http = allow_http;
  request.timeout = timeout;
  request.max_redirects = kMaxRedirects;
  request.max_body = kMaxImageBytes;
  request.headers = {{"User-Agent", http_client::user_agent("TorvexDJ/1.0.0")}};
  return request;
}

}  // namespace

Result<CoverArtArchive> CoverArtArchive::create(ClientSettings settings) {
  // A string_view need not end in a null character, so the name is copied into a string; that
  // temporary lives until the call is over.
  auto base = http_client::base_url(settings.base_url, std::string(kBaseUrlVariable).c_str(), kDefaultBaseUrl);
  if (!base) return Error("Failed to create HTTP client", base.error());
  http_client::initialize();
  return CoverArtArchive(base->url, base->allow_http, settings.request_timeout);
}

CoverArtArchive::CoverArtArchive() {
  auto made = create();
  if (!made) {
    std::fprintf(stderr, "Failed to create CoverArtArchive client: %s\n", made.error().to_string().c_str());
    std::abort();
  }
  *this = std::move(*made);
}

Result<std::vector<CoverArtImage>> CoverArtArchive::get_release_cover_art(std::string_view release_id) const {
  auto sent = http_client::perform(
      get_request(fmt::format("{}/release/{}", base_, http_client::percent_encode(release_id)), allow_http_, timeout_));
  if (!sent) return Error("Failed to send request to Cover Art Archive", sent.error());
  // A 404 is therefore an error, not an empty list.
  if (sent->status < 200 || sent->status > 299) {
    return Error(fmt::format("Cover Art Archive returned status: {}", http_client::status_line(sent->status)));
  }
  auto answer = strict_json::read_record_text<CoverArtResponse>(sent->body);
  if (!answer) return Error("Failed to parse Cover Art Archive response", answer.error());
  std::vector<CoverArtImage> images;
  images.reserve(answer->images.size());
  for (auto& info : answer->images) {
    images.push_back(CoverArtImage{std::move(info.image), std::move(info.thumbnails), info.front, info.back});
  }
  return images;
}

Result<CoverArtImage> CoverArtArchive::get_front_cover(std::string_view release_id) const {
  auto images = get_release_cover_art(release_id);
  if (!images) return images.error();
  for (auto& image : *images) {
    if (image.front) return std::move(image);
  }
  return Error("No front cover art found");
}

Result<std::vector<std::uint8_t>> CoverArtArchive::get_front_cover_data(std::string_view release_id,
                                                                        std::string_view size) const {
  auto front = get_front_cover(release_id);
  if (!front) return front.error();
  // Each branch names a string inside front, so the reference copies nothing and holds as long as
  // front does.
  const std::string& url = size == "small"   ? front->thumbnails.small
                           : size == "large" ? front->thumbnails.large
                           : size == "xl"    ? (front->thumbnails.xl ? *front->thumbnails.xl : front->thumbnails.large)
                                             : front->image;
  return download_image(url);
}

Result<std::vector<std::uint8_t>> CoverArtArchive::download_image(const std::string& url) const {
  // Plain http is allowed here even when the base address had to be https, because the addresses
  // come from the service's answer.
  auto sent = http_client::perform(get_request(url, /*allow_http=*/true, timeout_));
  if (!sent) {
    // Only a body over the size limit counts as a read failure; other transport errors count as a
    // failed download.
    return Error(http_client::is_too_large(sent.error()) ? "Failed to read image bytes" : "Failed to download image",
                 sent.error());
  }
  if (sent->status < 200 || sent->status > 299) {
    return Error(fmt::format("Image download returned status: {}", http_client::status_line(sent->status)));
  }
  return std::vector<std::uint8_t>(sent->body.begin(), sent->body.end());
}

}  // namespace torvex::cover_art_archive
