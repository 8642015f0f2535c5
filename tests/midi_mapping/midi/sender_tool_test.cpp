// torvex-midi-send, the MIDI tests' stand-in controller, on the test JACK
// server: it ends, closing its port, once the program that started it has
// ended. Otherwise a test that crashed, or was killed at its time limit,
// before it stopped its senders would leave their clients on the server for
// every later test.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "midi/midi.h"
#include "support/build_files.h"
#include "support/midi_controller.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::midi {
namespace {

bool listed(MidiInputManager& manager, const std::string& port) {
  for (const auto& d : manager.list_devices())
    if (d.name == port) return true;
  return false;
}

TEST(MidiSendTool, EndsAndClosesItsPortOnceTheProgramThatStartedItHasEnded) {
  test::TempDir dir;
  const std::string client = "torvex-send-starter-" + std::to_string(::getpid());
  const std::string port = client + ":out";
  // A shell starts the sender, waits until its port is open, writes its
  // process id and ends; the sender's streams go to a file, so that nothing
  // waits on them.
  const auto started = test::run_program(
      "/bin/sh", {"-c",
                  "\"$0\" \"$1\" out >\"$2\" 2>&1 & echo $! >\"$3\"\n"
                  "until grep -q ready \"$2\"; do kill -0 $! || exit 1; sleep 0.01; done",
                  test::build_file(TORVEX_MIDI_SEND), client, (dir / "output").string(), (dir / "pid").string()});
  ASSERT_EQ(started.exit_code, 0) << test::read_file(dir / "output");
  const pid_t sender = static_cast<pid_t>(std::atol(test::read_file(dir / "pid").c_str()));
  ASSERT_GT(sender, 0);

  MidiInputManager manager;
  const bool gone =
      test::wait_until([&] { return !listed(manager, port); }, test::jack_port_bound(), test::kServerProbeInterval);
  if (!gone) ::kill(sender, SIGKILL);
  EXPECT_TRUE(gone) << "the sender outlived the program that started it";
}

}  // namespace
}  // namespace torvex::midi
