#pragma once

// torvex-midi-send as a child process for the MIDI tests: started with its
// arguments (CLIENT PORT [MESSAGE...]), killed by its id when the test
// stops it or the object goes. Header-only; the test passes the program's
// path.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace torvex::test {

class MidiSender {
 public:
  MidiSender(std::string program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The sender gets this process's standard streams and nothing else: a
    // JACK client this process is opening meanwhile, its connections not
    // yet close-on-exec, would otherwise stay on the server for as long
    // as the sender lives, and no longer answer it once this process ends.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~MidiSender() { stop(); }
  MidiSender(const MidiSender&) = delete;
  MidiSender& operator=(const MidiSender&) = delete;

  // False when the program could not be started.
  bool started() const { return pid_ > 0; }

  // Kills the sender at once, as a controller pulled out mid-message, and
  // waits for it; once stopped it stays stopped.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace torvex::test
