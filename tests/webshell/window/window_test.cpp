// torvex-webshell's window on the run's X server: the smoke run invokes
// get_mixer_state through the page's own torvex.invoke, shows the answer and
// saves its grab in build/screenshots/ for a person to look at; a run that
// asks for remote debugging opens no debugging server. And the rules of the
// page's scheme and of the window's navigation, without a window.

#include <QColor>
#include <QImage>
#include <QSet>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui_scheme.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace torvex::webshell_tool {
namespace {

namespace fs = std::filesystem;

// The window as CI runs it (as root, on Mesa without a GPU), on a data home
// of the test's own.
class WindowRun {
 public:
  WindowRun()
      : data_home_("XDG_DATA_HOME", (dir_ / "data").string()),
        sandbox_("QTWEBENGINE_DISABLE_SANDBOX", "1"),
        headless_("TORVEX_HEADLESS", "1") {}

  process_runner::ProcessExit smoke(const fs::path& png, std::vector<std::string> extra = {},
                                    const std::string& chromium_flags = "--disable-gpu") {
    test::ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", chromium_flags);
    std::vector<std::string> args{"--smoke", png.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run_program(test::build_file(TORVEX_WEBSHELL), args);
  }

 private:
  test::TempDir dir_;
  test::ScopedEnv data_home_;
  test::ScopedEnv sandbox_;
  test::ScopedEnv headless_;
};

// The value of the "smoke: " line of the run's output.
nlohmann::json smoke_answer(const std::string& output) {
  const std::string marker = "smoke: ";
  const auto at = output.find(marker);
  if (at == std::string::npos) return nullptr;
  const auto end = output.find('\n', at);
  return nlohmann::json::parse(output.substr(at + marker.size(), end - at - marker.size()), nullptr, false);
}

// Distinct colours of a grid of samples: a blank or failed page shows one
// or two, text on the console's panels many.
int sampled_colours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

// Pixels in the console's colour of an answered call (the green of
// "pre.ok"), which a page still waiting for its answer does not show but for
// its small "ready" badge.
int answer_pixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.green() > 150 && c.red() < 140 && c.blue() < 180 && c.green() - c.red() > 60) ++count;
    }
  }
  return count;
}

TEST(WebshellWindow, TheSmokeRunShowsTheMixerStateThroughThePageAndSavesAGrabThatIsNotBlank) {
  WindowRun run;
  const test::TempDir dir;
  const fs::path png = dir / "webshell_smoke.png";
  const auto exit = run.smoke(png);
  ASSERT_TRUE(exit.success()) << exit.describe() << "\n" << exit.standard_output << exit.standard_error;

  const nlohmann::json mixer = smoke_answer(exit.standard_output);
  ASSERT_TRUE(mixer.is_object()) << exit.standard_output;
  EXPECT_EQ(mixer.value("crossfader_curve", ""), "smooth");
  EXPECT_DOUBLE_EQ(mixer.value("crossfader_position", -2.0), 0.0);
  EXPECT_NEAR(mixer.value("master_volume", 0.0), 0.85, 1e-6);
  EXPECT_NEAR(mixer["deck_a"].value("volume", 0.0), 0.75, 1e-6);

  const QImage image(QString::fromStdString(png.string()));
  ASSERT_FALSE(image.isNull()) << "no PNG at " << png;
  EXPECT_EQ(image.width(), 1280);
  EXPECT_EQ(image.height(), 800);
  EXPECT_GT(sampled_colours(image), 16) << "the grab looks blank";
  EXPECT_GT(answer_pixels(image), 1000) << "the grab shows no answer";
  const fs::path shots = torvex::test::build_file(TORVEX_SCREENSHOT_DIR);
  fs::create_directories(shots);
  fs::copy_file(png, shots / "webshell_smoke.png", fs::copy_options::overwrite_existing);
}

// A loopback port nothing listens on now (port 0 would open no server, so
// it would prove nothing).
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(WebshellWindow, ARunThatAsksForRemoteDebuggingOpensNoDebuggingServer) {
  WindowRun run;
  test::ScopedEnv port("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(free_port()));
  const test::TempDir dir;
  const auto exit =
      run.smoke(dir / "shot.png", {"--remote-debugging-port=" + std::to_string(free_port())},
                "--disable-gpu --remote-debugging-port=" + std::to_string(free_port()) + " --remote-allow-origins=*");
  ASSERT_TRUE(exit.success()) << exit.describe() << "\n" << exit.standard_output << exit.standard_error;
  EXPECT_EQ(exit.standard_error.find("DevTools listening"), std::string::npos) << exit.standard_error;
  EXPECT_EQ(exit.standard_error.find("Remote debugging server started"), std::string::npos) << exit.standard_error;
}

TEST(WebshellPage, TheSchemeServesThePageFilesAndTheChannelScriptOnly) {
  struct Case {
    const char* url;
    const char* resource;  // "" when nothing is served
  };
  const Case cases[] = {
      {"torvex://velmora/index.html", ":/webshell/page/index.html"},
      {"torvex://velmora/", ":/webshell/page/index.html"},
      {"torvex://velmora/console.js?x=1", ":/webshell/page/console.js"},
      {"torvex://velmora/qwebchannel.js", ":/qtwebchannel/qwebchannel.js"},
      {"torvex://velmora/../qtwebchannel/qwebchannel.js", ""},
      {"torvex://velmora/%2e%2e/%2e%2e/secret", ""},
      {"torvex://velmora/a/../../../secret", ""},
      {"torvex://elsewhere/index.html", ""},
      {"https://velmora/index.html", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_resource(QUrl(c.url)).toStdString(), c.resource) << c.url;
  }
}

TEST(WebshellPage, TheWindowShowsItsOwnOriginOnly) {
  const QUrl home = bundled_page_url();
  EXPECT_EQ(home.toString(), "torvex://velmora/index.html");
  struct Case {
    const char* url;
    bool shown;
  };
  const Case cases[] = {
      {"torvex://velmora/index.html#top", true},
      {"torvex://velmora/other.html", true},
      {"torvex://evil/index.html", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"http://127.0.0.1:5174/", false},
      {"about:blank", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_origin(QUrl(c.url), home), c.shown) << c.url;

  const QUrl dev("http://127.0.0.1:5174/");
  EXPECT_TRUE(same_origin(QUrl("http://127.0.0.1:5174/assets/app.js"), dev));
  EXPECT_FALSE(same_origin(QUrl("http://127.0.0.1:5175/"), dev));
  EXPECT_FALSE(same_origin(QUrl("http://localhost:5174/"), dev));
}

}  // namespace
}  // namespace torvex::webshell_tool
