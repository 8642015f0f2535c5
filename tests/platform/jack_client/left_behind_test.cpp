// The run's check of the clients a test leaves on its JACK server
// (tests/support/on-jack-server), run here on this test's own server: a
// client the server still holds after its program ended fails the test and
// is named; clients closed, or ended with their process, pass; the
// program's own failure comes through as it is.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "jack_client/jack_client.h"
#include "support/build_files.h"
#include "support/run_program.h"
#include "support/wait.h"

namespace torvex::jack_client {
namespace {

using namespace std::chrono_literals;

// Runs `arguments` through the check, on this test's server.
process_runner::ProcessExit on_server(std::vector<std::string> arguments) {
  return test::run_program(test::build_file(TORVEX_ON_JACK_SERVER), std::move(arguments));
}

std::string helper() { return test::build_file(TORVEX_JACK_LEFT_BEHIND); }

// Whether the server has a client of that name, asked of it by a client of
// this process.
bool registered(const std::string& name) {
  auto known = call<bool>([name]() -> foundation::Result<bool> {
    jack_client_t* client = open_client("torvex-left-behind-probe");
    if (client == nullptr) return foundation::Error("no JACK server");
    char* uuid = jack_get_uuid_for_client_name(client, name.c_str());
    if (uuid != nullptr) jack_free(uuid);
    close_client(client);
    return uuid != nullptr;
  });
  EXPECT_TRUE(known) << known.error().to_string();
  return known && *known;
}

class JackClientsLeftBehind : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a server of the run's (plain ctest) there is no check.
    if (std::getenv("CTEST_RESOURCE_GROUP_COUNT") == nullptr) GTEST_SKIP() << "no JACK server of the run given";
  }
};

TEST_F(JackClientsLeftBehind, AClientTheServerStillHoldsAfterItsProgramEndedFailsTheTestByName) {
  // The child that holds the client is orphaned when the program ends, and
  // comes to this process, which can then end and reap it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string name = "torvex-left-behind-" + std::to_string(::getpid());
  const auto ran = on_server({helper(), name, "held"});
  const pid_t holder = static_cast<pid_t>(std::atol(ran.standard_output.c_str()));
  ASSERT_GT(holder, 0) << ran.standard_output << ran.standard_error;

  EXPECT_EQ(ran.exit_code, 1) << ran.describe();
  EXPECT_NE(ran.standard_error.find("on-jack-server: the test left JACK clients on server "), std::string::npos)
      << ran.standard_error;
  EXPECT_NE(ran.standard_error.find("'" + name + "'"), std::string::npos) << ran.standard_error;
  EXPECT_TRUE(registered(name)) << "the server let the held client go";

  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  EXPECT_TRUE(test::wait_until([&] { return !registered(name); }, 10s, test::kServerProbeInterval));
}

TEST_F(JackClientsLeftBehind, ClientsClosedOrEndedWithTheirProgramPassTheCheck) {
  for (const char* how : {"closed", "ended"}) {
    const auto ran = on_server({helper(), "torvex-left-behind-" + std::string(how), how});
    EXPECT_EQ(ran.exit_code, 0) << how << ": " << ran.describe() << "\n" << ran.standard_error;
    EXPECT_EQ(ran.standard_error.find("on-jack-server"), std::string::npos) << how << ": " << ran.standard_error;
  }
}

TEST_F(JackClientsLeftBehind, TheProgramsOwnExitStatusAndSignalComeThrough) {
  EXPECT_EQ(on_server({"/bin/sh", "-c", "exit 3"}).exit_code, 3);
  EXPECT_EQ(on_server({"/bin/sh", "-c", "kill -SEGV $$"}).signal, SIGSEGV);
}

}  // namespace
}  // namespace torvex::jack_client
