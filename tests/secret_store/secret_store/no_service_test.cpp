// With no Secret Service every call fails with the bus's message as its
// cause, the presence checks answer false, and no secret is kept anywhere
// else: no file in the home or data folder, no log line.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "process_runner/process_runner.h"
#include "secret_store/secret_store.h"
#include "secret_store/support/secrets.h"
#include "shared_store/shared_store.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::secret_store {
namespace {

namespace fs = std::filesystem;
using test::fails_with;

// One row of the parameterised test below: what becomes the suffix of the test's name, and cause
// is the text expected after each "Failed to ... system keychain item: " prefix.
struct NoService {
  const char* what;
  std::optional<std::string> bus_address;  // none: unset
  const char* cause;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of the bytes of the struct.
void PrintTo(const NoService& p, std::ostream* os) { *os << p.what; }

class NoSecretService : public ::testing::TestWithParam<NoService> {};

TEST_P(NoSecretService, EveryCallFailsAndNothingIsKeptElsewhere) {
  const NoService& p = GetParam();
  // No bus at all: no address, no X11 display to autolaunch one, and a
  // runtime folder without a "bus" socket.
  test::TempDir runtime;
  test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  test::ScopedEnv display("DISPLAY", std::nullopt);
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", p.bus_address);

  std::mutex lines_mutex;
  std::vector<std::string> lines;
  // The sink gets a view, so each line is copied into a string of the test's own. The lambda
  // refers to local variables, so the previous sink is kept here and must be put back before the
  // test ends.
  const foundation::LogSink previous = foundation::set_log_sink([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  ::testing::internal::CaptureStderr();

  // Random for each run, so a hit in a file or a log can only come from the calls below and not
  // from an earlier run.
  const std::string marker = test::unique_marker("no-service-");
  const std::string cause = p.cause;
  // fails_with compares the whole text. For the row "Unset" this read must answer exactly "Failed
  // to read system keychain item: Cannot autolaunch D-Bus without X11 $DISPLAY".
  EXPECT_TRUE(fails_with(get_password(kCopilotApiKey), "Failed to read system keychain item: " + cause));
  EXPECT_TRUE(fails_with(set_password(kCopilotApiKey, marker), "Failed to write system keychain item: " + cause));
  EXPECT_TRUE(fails_with(delete_password(kCopilotApiKey), "Failed to delete system keychain item: " + cause));
  // The typed setters must answer the same text as set_password, with nothing added about which
  // key was meant.
  EXPECT_TRUE(fails_with(set_copilot_api_key(marker), "Failed to write system keychain item: " + cause));
  EXPECT_TRUE(fails_with(set_voice_api_key(marker), "Failed to write system keychain item: " + cause));
  EXPECT_TRUE(fails_with(set_acoustid_api_key(marker), "Failed to write system keychain item: " + cause));
  EXPECT_TRUE(fails_with(set_mcp_bearer_token(marker), "Failed to write system keychain item: " + cause));
  EXPECT_TRUE(fails_with(get_voice_api_key(), "Failed to read system keychain item: " + cause));
  EXPECT_TRUE(fails_with(get_mcp_bearer_token(), "Failed to read system keychain item: " + cause));
  EXPECT_TRUE(fails_with(delete_acoustid_api_key(), "Failed to delete system keychain item: " + cause));
  // These checks answer a plain bool, so a failed lookup has no way to show itself except as
  // false.
  EXPECT_FALSE(copilot_key_present());
  EXPECT_FALSE(voice_key_present());
  EXPECT_FALSE(shared_store::available());

  // This also ends the capture, so failures reported from here on reach the real standard error.
  // The checks compare positions, so a failing one prints a number and not the captured text.
  const std::string err = ::testing::internal::GetCapturedStderr();
  // With the sink taken out no further line is appended through it, which is why the loop below
  // reads the lines without the mutex.
  foundation::set_log_sink(previous);
  EXPECT_EQ(err.find(marker), std::string::npos) << "standard error holds the secret";
  for (const std::string& line : lines)
    EXPECT_EQ(line.find(marker), std::string::npos) << "a log line holds the secret";

  // scripts/with-test-services gives the run a private home under the
  // temporary folder; a user's own home is never searched.
  for (const char* folder : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const char* path = std::getenv(folder);
    // An unset variable names no folder, and one that points outside the temporary folder is left
    // unread.
    if (path == nullptr || !test::is_private_folder(path)) continue;
    EXPECT_TRUE(test::files_containing(path, marker).empty()) << folder << " holds the secret";
  }
}

// The last argument names each instance after its row, giving names that end in /Unset and
// /Nonexistent. GoogleTest needs these names to be unique and made of letters and digits, so a new
// row's what must have no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Buses, NoSecretService,
                         ::testing::Values(NoService{"Unset", std::nullopt,
                                                     "Cannot autolaunch D-Bus without X11 $DISPLAY"},
                                           NoService{"Nonexistent", "unix:path=/nonexistent",
                                                     "Could not connect: No such file or directory"}),
                         [](const ::testing::TestParamInfo<NoService>& row) { return std::string(row.param.what); });

// A session bus of the test's own (dbus-run-session, without service
// activation, so that nothing starts on it unasked) in a fresh home, with
// the store's calls run on it by secret_store_child.
class OwnSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "run");
    // Owner-only access (0700) is what the XDG rules ask of a runtime folder, and this one is
    // passed as XDG_RUNTIME_DIR.
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    // The configuration names no service folder, so the bus has nothing to activate and answers a
    // call to a missing name with an error. The socket is made in the test's own run folder, and
    // the policy lets any client own a name, which gnome-keyring needs in the second test.
    test::write_file(dir / "bus.conf",
                     R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + (dir.path() / "run").string() +
                         R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  }

  // Runs the inner command line under dbus-run-session; answers its standard output.
  std::string run_on_bus(std::vector<std::string> inner) {
    // Set in this process for the started programs to inherit. The variables stay in scope until
    // the function returns, so they cover the whole run.
    test::ScopedEnv home("HOME", (dir.path() / "home").string());
    test::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "home/.local/share").string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
    test::ScopedEnv display("DISPLAY", std::nullopt);
    process_runner::Command command;
    command.program = "/usr/bin/dbus-run-session";
    // The "--" ends dbus-run-session's own options, so that an inner argument such as "-c" goes to
    // the inner program.
    command.arguments = {"--config-file=" + (dir.path() / "bus.conf").string(), "--"};
    command.arguments.insert(command.arguments.end(), inner.begin(), inner.end());
    // Must stay well above the wait in the keyring script below, which sleeps up to 200 times 0.05
    // s, about 10 s, before it starts the child.
    command.time_limit = std::chrono::seconds(60);
    command.standard_output.capture = true;
    command.standard_error.capture = true;
    foundation::Result<process_runner::ProcessExit> exit = process_runner::run(command);
    // No result means the command could not be run to an exit at all. The empty answer then fails
    // the caller's comparison too.
    if (!exit) {
      ADD_FAILURE() << exit.error().to_string();
      return {};
    }
    // The child returns 0 even when store calls fail, since it prints their errors, so another
    // exit status means that the run itself went wrong.
    EXPECT_TRUE(exit->success()) << exit->describe() << "\n" << exit->standard_error;
    return exit->standard_output;
  }

  // The text must stay the same as the value that secret_store_child writes, or the search finds
  // nothing whatever was kept. It covers the home and the run folder, both of which lie under dir.
  void expect_nothing_kept() {
    EXPECT_TRUE(test::files_containing(dir.path(), "child-test-value").empty()) << "a file holds the secret";
  }

  // GoogleTest builds a new fixture object for each test, so no test sees the home or the bus
  // files of another.
  test::TempDir dir;
};

TEST_F(OwnSessionBus, WithoutASecretServiceEveryCallFails) {
  const std::string cause = "The name org.freedesktop.secrets was not provided by any .service files";
  // The shared tier is unavailable here, so the errors name the "system" item. With a service on
  // the bus, as in the next test, the write errors name the "shared" one.
  EXPECT_EQ(run_on_bus({test::build_file(TORVEX_SECRET_STORE_CHILD)}),
            "get: error Failed to read system keychain item: " + cause + "\n" +
                "set: error Failed to write system keychain item: " + cause + "\n" +
                "typed set: error Failed to write system keychain item: " + cause + "\n" +
                "get after set: error Failed to read system keychain item: " + cause + "\n" +
                "delete: error Failed to delete system keychain item: " + cause + "\n" +
                "copilot present: no\n"
                "voice present: no\n"
                "shared tier: unavailable\n");
  expect_nothing_kept();
}

TEST_F(OwnSessionBus, WithAServiceThatCannotCreateItsKeyringWritesFail) {
  // gnome-keyring with no login keyring and no way to prompt for one (no
  // display, no prompter on the bus): reads find nothing, writes fail.
  const std::string script = R"(
gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
keyring=$!
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.05
done
"$1"
rc=$?
kill "$keyring"
wait "$keyring" 2>/dev/null
exit $rc
)";
  // The error text puts typographic quotes around the path, so they are written as escapes and
  // must match exactly.
  const std::string cause = "Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d";
  // After -c and the script, "bash" fills $0 and the child's path becomes $1, which the script
  // runs. The service answers, so the shared tier counts as available and the missing login
  // collection shows up only when something is written. The second read proves that the failed
  // write left no value behind.
  EXPECT_EQ(run_on_bus({"/bin/bash", "-c", script, "bash", test::build_file(TORVEX_SECRET_STORE_CHILD)}),
            "get: absent\n"
            "set: error Failed to write shared keychain item: " +
                cause + "\n" + "typed set: error Failed to write shared keychain item: " + cause + "\n" +
                "get after set: absent\n"
                "delete: ok\n"
                "copilot present: no\n"
                "voice present: no\n"
                "shared tier: available\n");
  // The script waits for the daemon to exit before it returns, so whatever the daemon wrote on its
  // way out is searched as well.
  expect_nothing_kept();
}

}  // namespace
}  // namespace torvex::secret_store
