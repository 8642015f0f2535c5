// A program that opens a JACK client and ends in one of three ways, for the
// tests of the run's check of clients left on its servers
// (tests/support/on-jack-server):
//
//   test_jack_left_behind NAME closed   closes the client and returns
//   test_jack_left_behind NAME ended    ends with the client open and
//                                       active: the server lets it go once
//                                       the process is gone
//   test_jack_left_behind NAME held     starts a child that inherits the
//                                       client's connections to the server
//                                       and lives up to a minute, writes
//                                       the child's process id and ends with
//                                       the client open: the server keeps
//                                       the client while the child lives,
//                                       and no longer hears it
//
// The client is opened with libjack itself: the process's own wrapper makes
// the connections close-on-exec, which is what the held case must not have.
// The two cases that keep the client end at once (std::_Exit), as a process
// killed or crashed would: without the exit handlers, the leak check of the
// address sanitizer's build does not take the open client for a leak.

#include <fcntl.h>
#include <jack/jack.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

int on_process(jack_nframes_t /*frames*/, void* /*arg*/) { return 0; }

// `sleep 60` with its standard streams on /dev/null (a reader of this
// program's output sees its end when this program ends) and every other
// descriptor of this process.
pid_t start_holder() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char sleep[] = "sleep";
  char seconds[] = "60";
  char* argv[] = {sleep, seconds, nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, sleep, &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: test_jack_left_behind NAME closed|ended|held\n");
    return 2;
  }
  const char* how = argv[2];
  jack_status_t status{};
  jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, &status);
  if (client == nullptr) {
    std::fprintf(stderr, "test_jack_left_behind: no JACK server\n");
    return 1;
  }
  jack_set_process_callback(client, &on_process, nullptr);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "test_jack_left_behind: the client did not activate\n");
    return 1;
  }
  if (std::strcmp(how, "closed") == 0) {
    jack_client_close(client);
    return 0;
  }
  if (std::strcmp(how, "held") == 0) {
    const pid_t holder = start_holder();
    if (holder < 0) {
      std::fprintf(stderr, "test_jack_left_behind: the child did not start\n");
      return 1;
    }
    std::printf("%d\n", static_cast<int>(holder));
    std::fflush(stdout);
  }
  // The process's end is the client's only close.
  std::_Exit(0);
}
