#pragma once

// Cover Art Archive: the cover images of a MusicBrainz release, its front
// cover, and the cover's bytes at a chosen size.
//
// Blocking calls, any thread; the client keeps no state between calls.
// Requests follow at most 5 redirects, to http or https only; an image is
// at most 50 MiB. The service's base address must be https (or http on a
// loopback host); image addresses from its answers may be http or https.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace torvex::cover_art_archive {

struct Thumbnails {
  std::string small;
  std::string large;
  std::optional<std::string> xl;  // "1200"

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("small", s.small);
    v("large", s.large);
    v("1200", s.xl);
  }
};

// One image entry of the service's answer; every key required.
struct ImageInfo {
  std::string image;  // the full-size image's address
  Thumbnails thumbnails;
  bool front = false;
  bool back = false;
  std::vector<std::string> types;
  std::uint64_t edit = 0;
  std::string id;
  bool approved = false;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("image", s.image);
    v("thumbnails", s.thumbnails);
    v("front", s.front);
    v("back", s.back);
    v("types", s.types);
    v("edit", s.edit);
    v("id", s.id);
    v("approved", s.approved);
  }
};

struct CoverArtResponse {
  std::vector<ImageInfo> images;
  std::string release;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("images", s.images);
    v("release", s.release);
  }
};

// What the client hands on per image.
struct CoverArtImage {
  std::string image;
  Thumbnails thumbnails;
  bool front = false;
  bool back = false;
};

struct ClientSettings {
  // This, else TORVEX_DJ_COVERART_URL, else "https://coverartarchive.org".
  std::optional<std::string> base_url;
  std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
};

inline constexpr std::string_view kBaseUrlVariable = "TORVEX_DJ_COVERART_URL";
inline constexpr std::string_view kDefaultBaseUrl = "https://coverartarchive.org";
inline constexpr long kMaxRedirects = 5;
inline constexpr std::size_t kMaxImageBytes = std::size_t{50} << 20;

class CoverArtArchive {
 public:
  // Fails with "Failed to create HTTP client" (an unacceptable base address
  // as its cause).
  static foundation::Result<CoverArtArchive> create(ClientSettings settings = {});
  // As create with the defaults; stops the program with "Failed to create
  // CoverArtArchive client" when that fails.
  CoverArtArchive();

  // GET /release/{id}: the images in the service's order. Fails with
  // "Failed to send request to Cover Art Archive", "Cover Art Archive
  // returned status: {}", "Failed to parse Cover Art Archive response".
  foundation::Result<std::vector<CoverArtImage>> get_release_cover_art(std::string_view release_id) const;
  // The first image marked front; else "No front cover art found".
  foundation::Result<CoverArtImage> get_front_cover(std::string_view release_id) const;
  // "small", "large", "xl" (the 1200 thumbnail, else the large one); any
  // other size: the full image.
  foundation::Result<std::vector<std::uint8_t>> get_front_cover_data(std::string_view release_id,
                                                                     std::string_view size) const;
  // Fails with "Failed to download image", "Image download returned status:
  // {}", "Failed to read image bytes".
  foundation::Result<std::vector<std::uint8_t>> download_image(const std::string& url) const;

 private:
  CoverArtArchive(std::string base, bool allow_http, std::chrono::milliseconds timeout)
      : base_(std::move(base)), allow_http_(allow_http), timeout_(timeout) {}

  std::string base_;
  bool allow_http_ = false;
  std::chrono::milliseconds timeout_{std::chrono::seconds(10)};
};

}  // namespace torvex::cover_art_archive
