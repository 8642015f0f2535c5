/*
 * Drives the Cover Art Archive client against a local HTTP server and checks the requests it
 * sends, the images it picks and the messages it fails with. Each test builds an Archive with a
 * function that writes the listing, then takes a client pointed at that server. Image addresses in
 * the listing lead back to the same server, which answers with the image's name, so a downloaded
 * body tells which address was fetched.
 */
#include "cover_art_archive/cover_art_archive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/http_stand_in.h"

namespace torvex::cover_art_archive {
namespace {

using namespace std::chrono_literals;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInAnswer;

// Builds one image object of a listing. The name runs through every address, so "f" yields
// /img/f-full, /img/f-small, /img/f-large and /img/f-1200. Without with_xl the "1200" key is
// absent rather than null, and without with_approved the object lacks a field the parser requires.
std::string entry(const std::string& base, const std::string& name, bool front, bool with_xl = true,
                  bool with_approved = true) {
  std::string e = R"({"image":")" + base + "/img/" + name + R"(-full","thumbnails":{"small":")" + base + "/img/" +
                  name + R"(-small","large":")" + base + "/img/" + name + R"(-large",)";
  if (with_xl) e += R"("1200":")" + base + "/img/" + name + R"(-1200",)";
  e += R"("250":"x"},"front":)" + std::string(front ? "true" : "false") +
       R"(,"back":false,"types":["Front"],"edit":17,"id":"1)" + name + "\"," + R"("comment":"")";
  if (with_approved) e += R"(,"approved":true)";
  return e + "}";
}

// A Cover Art Archive of one release per test: its listing at
// /release/{id}, and each image's bytes as the image's name.
class Archive {
 public:
  // The handler captures this and asks server_ for its address, which works because it runs only
  // when a request arrives, after server_ is built. An Archive must therefore stay at one address
  // while it serves. The listing is a function of the base address because the address is not
  // known before the server exists.
  explicit Archive(std::function<std::string(const std::string& base)> listing, int status = 200)
      : server_([this, listing, status](const RecordedRequest& r) {
          StandInAnswer a;
          if (r.path.rfind("/img/", 0) == 0) {
            a.body = r.path.substr(5);
            a.content_type = "image/jpeg";
          } else if (r.path.rfind("/redirect/", 0) == 0) {
            // The number is the count of redirects still to come after this one: /redirect/4
            // passes through 3, 2, 1 and 0 before /img/landed, which makes five redirects in all.
            const int left = std::stoi(r.path.substr(10));
            a.status = 302;
            a.headers = {{"Location", left > 0 ? server_.url() + "/redirect/" + std::to_string(left - 1)
                                               : server_.url() + "/img/landed"}};
          } else if (r.path == "/file-redirect") {
            a.status = 302;
            a.headers = {{"Location", "file:///etc/passwd"}};
          } else if (r.path == "/huge") {
            // One byte over the limit is the smallest body that has to be refused.
            a.body.assign(kMaxImageBytes + 1, 'x');
          } else {
            // Any other path gets the listing with the chosen status, so a test can also use it as
            // a failing image address.
            a.status = status;
            a.body = listing(server_.url());
          }
          return a;
        }) {}

  // The time limit is no subject here: it only has to outlast a loaded
  // machine making and sending the 50 MiB answer.
  CoverArtArchive client() const {
    auto c = CoverArtArchive::create(ClientSettings{server_.url(), 60s});
    EXPECT_TRUE(c) << c.error().to_string();
    return *c;
  }
  const HttpStandIn& server() const { return server_; }

 private:
  HttpStandIn server_;
};

TEST(CoverArtArchive, ListsTheImagesInOrderWithTheUserAgent) {
  Archive archive([](const std::string& base) {
    return R"({"release":"https://musicbrainz.org/release/r1","images":[)" + entry(base, "back", false) + "," +
           entry(base, "front", true, false) + "]}";
  });
  // The space and the slash in the id must arrive percent-encoded; a bare slash would split the id
  // into two path segments.
  auto images = archive.client().get_release_cover_art("r1 /x");
  ASSERT_TRUE(images) << images.error().to_string();
  ASSERT_EQ(images->size(), 2u);
  EXPECT_FALSE((*images)[0].front);
  EXPECT_TRUE((*images)[1].front);
  EXPECT_EQ((*images)[1].image, archive.server().url() + "/img/front-full");
  EXPECT_EQ((*images)[0].thumbnails.xl, archive.server().url() + "/img/back-1200");
  EXPECT_EQ((*images)[1].thumbnails.xl, std::nullopt);
  const auto requests = archive.server().requests();
  EXPECT_EQ(requests[0].target, "/release/r1%20%2Fx");
  EXPECT_EQ(requests[0].header("user-agent").rfind("TorvexDJ/1.0.0 (", 0), 0u);
}

TEST(CoverArtArchive, DownloadsTheFrontCoverAtTheChosenSize) {
  Archive with_xl([](const std::string& base) {
    return R"({"release":"r","images":[)" + entry(base, "b", false) + "," + entry(base, "f", true) + "," +
           entry(base, "g", true) + "]}";
  });
  Archive without_xl(
      [](const std::string& base) { return R"({"release":"r","images":[)" + entry(base, "f", true, false) + "]}"; });
  // Entry b is skipped because it is not a front, and f wins over g because it comes first. A
  // missing xl falls back to large, while "medium" and the empty string are no known sizes and
  // give the full image.
  const std::tuple<const Archive*, const char*, const char*> cases[] = {
      {&with_xl, "small", "f-small"}, {&with_xl, "large", "f-large"},    {&with_xl, "xl", "f-1200"},
      {&without_xl, "xl", "f-large"}, {&without_xl, "medium", "f-full"}, {&with_xl, "", "f-full"}};
  for (const auto& [archive, size, bytes] : cases) {
    auto data = archive->client().get_front_cover_data("r", size);
    ASSERT_TRUE(data) << size << ": " << data.error().to_string();
    EXPECT_EQ(std::string(data->begin(), data->end()), bytes) << size;
  }
}

TEST(CoverArtArchive, FailuresOfTheListing) {
  Archive missing([](const std::string&) { return std::string("Not Found"); }, 404);
  auto not_found = missing.client().get_front_cover("r");
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message(), "Cover Art Archive returned status: 404 Not Found");

  // The listing reads well but holds only a back image, so the failure comes from the choice of
  // the front, not from the parser.
  Archive backs(
      [](const std::string& base) { return R"({"release":"r","images":[)" + entry(base, "b", false) + "]}"; });
  EXPECT_EQ(backs.client().get_front_cover("r").error().message(), "No front cover art found");

  Archive unapproved([](const std::string& base) {
    return R"({"release":"r","images":[)" + entry(base, "f", true, true, false) + "]}";
  });
  auto unreadable = unapproved.client().get_release_cover_art("r");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "Failed to parse Cover Art Archive response");
  // The outer message stays general and the cause names the field. Only the start of the cause is
  // compared, so text after it is free to change.
  EXPECT_EQ(unreadable.error().cause()->message().rfind("missing field `approved`", 0), 0u);

  test::ClosedPort closed;
  auto client = CoverArtArchive::create(ClientSettings{closed.url(), 2s});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->get_release_cover_art("r").error().message(), "Failed to send request to Cover Art Archive");
  // Here create itself fails, unlike the closed port above, where the client is made and only the
  // request fails.
  auto plain = CoverArtArchive::create(ClientSettings{"http://coverartarchive.org", 2s});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "Failed to create HTTP client");
}

TEST(CoverArtArchive, ImageDownloadsFollowFiveHttpRedirectsAtMostAndAreCapped) {
  Archive archive([](const std::string&) { return std::string("{}"); });
  const auto client = archive.client();
  const std::string base = archive.server().url();
  // Five redirects are the most that is followed; /redirect/5 below needs a sixth and fails.
  auto five = client.download_image(base + "/redirect/4");
  ASSERT_TRUE(five) << five.error().to_string();
  EXPECT_EQ(std::string(five->begin(), five->end()), "landed");
  auto six = client.download_image(base + "/redirect/5");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().message(), "Failed to download image");
  auto file = client.download_image(base + "/file-redirect");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "Failed to download image");
  EXPECT_FALSE(client.download_image("file:///etc/passwd"));
  // The request succeeds and the body is what fails, hence a different message from the redirect
  // cases.
  auto huge = client.download_image(base + "/huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "Failed to read image bytes");
}

TEST(CoverArtArchive, AFailedImageStatusIsNamed) {
  Archive archive([](const std::string&) { return std::string("gone"); }, 410);
  // The listing branch answers this path with 410. Its body is "gone" in lower case, so the "Gone"
  // in the message comes from the status and not from the body.
  auto gone = archive.client().download_image(archive.server().url() + "/release/x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Image download returned status: 410 Gone");
}

}  // namespace
}  // namespace torvex::cover_art_archive
