// torvex-midi-send: a stand-in controller for tests and benchmarks. Opens a
// virtual JACK MIDI output port and sends messages on it.
//
//   torvex-midi-send CLIENT PORT [MESSAGE...]
//
// Each MESSAGE is hex bytes joined by commas ("b0,13,7f"). A message
// "burst:N:MS" repeats the previous message N times, MS milliseconds apart,
// with its last byte counting up (mod 128). A message "wait:MS" sends
// nothing for MS milliseconds (a test moves a control once the program it
// watches listens). A message "linked:MS" waits, at most MS milliseconds,
// until the port has a connection in the audio server's graph, and then
// prints "linked" (a test times its moves from the moment the program it
// watches is connected, not from when it asked to be). A message "stdin"
// sends each line of standard input as a message, at once, until an empty
// line or the input's end, and then goes on with the arguments (a test
// sends a move again until the program it watches has it, so that nothing
// of it is left over). After the messages the program stays until it is
// killed or the program that started it ends, so that the port stays
// listed; "ready" on standard output tells that the port is open.

#include <jack/jack.h>
#include <poll.h>
#include <rtmidi/RtMidi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<unsigned char> parse_bytes(const std::string& text) {
  std::vector<unsigned char> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto comma = text.find(',', i);
    const auto piece = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    out.push_back(static_cast<unsigned char>(std::strtoul(piece.c_str(), nullptr, 16)));
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  return out;
}

// Whether the port `name` has a connection, asked of the server by a client
// of our own until it has or `ms` milliseconds have passed.
bool wait_linked(const std::string& name, long ms) {
  jack_status_t status{};
  jack_client_t* probe = jack_client_open("torvex-midi-send-probe", JackNoStartServer, &status);
  if (probe == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool linked = false;
  while (!linked && std::chrono::steady_clock::now() < deadline) {
    jack_port_t* port = jack_port_by_name(probe, name.c_str());
    linked = port != nullptr && jack_port_connected(port) > 0;
    if (!linked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  jack_client_close(probe);
  return linked;
}

// The program that started this one. A sender that stayed after it (a test
// that crashed, or was killed at its time limit, before it killed its
// senders) would keep its client on the test server for every later test.
class Starter {
 public:
  Starter() : pid_(::getppid()), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0))) {}
  ~Starter() {
    if (fd_ >= 0) ::close(fd_);
  }
  Starter(const Starter&) = delete;
  Starter& operator=(const Starter&) = delete;

  // Waits `ms` milliseconds (for ever when negative), or less if the
  // starter ends meanwhile; false once it has ended. Where the system gives
  // no process descriptor, the starter is looked at every second.
  bool wait(long ms) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0L));
    for (;;) {
      if (!alive()) return false;
      long left = 1000;
      if (ms >= 0) {
        left = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) return true;
      }
      if (fd_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 1000L)));
        continue;
      }
      pollfd ended{fd_, POLLIN, 0};
      if (::poll(&ended, 1, ms < 0 ? -1 : static_cast<int>(std::min<long>(left, INT_MAX))) > 0) return false;
    }
  }

 private:
  // An orphan is given another parent: its process id tells.
  bool alive() const { return ::getppid() == pid_; }

  pid_t pid_;
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: torvex-midi-send CLIENT PORT [MESSAGE...]\n");
    return 2;
  }
  const Starter starter;
  try {
    RtMidiOut out(RtMidi::UNIX_JACK, argv[1]);
    out.openVirtualPort(argv[2]);
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<unsigned char> last;
    const auto send = [&](const std::string& message) {
      last = parse_bytes(message);
      out.sendMessage(&last);
    };
    for (int a = 3; a < argc; ++a) {
      const std::string arg = argv[a];
      if (arg.rfind("wait:", 0) == 0) {
        if (!starter.wait(std::strtol(arg.c_str() + 5, nullptr, 10))) return 0;
        continue;
      }
      if (arg.rfind("linked:", 0) == 0) {
        if (!wait_linked(std::string(argv[1]) + ":" + argv[2], std::strtol(arg.c_str() + 7, nullptr, 10))) {
          std::fprintf(stderr, "torvex-midi-send: the port was not connected in time\n");
          return 1;
        }
        std::printf("linked\n");
        std::fflush(stdout);
        continue;
      }
      if (arg == "stdin") {
        for (std::string line; std::getline(std::cin, line) && !line.empty();) send(line);
        continue;
      }
      if (arg.rfind("burst:", 0) == 0) {
        const auto colon = arg.find(':', 6);
        const long count = std::strtol(arg.substr(6, colon - 6).c_str(), nullptr, 10);
        const long ms = colon == std::string::npos ? 1 : std::strtol(arg.substr(colon + 1).c_str(), nullptr, 10);
        for (long i = 0; i < count && !last.empty(); ++i) {
          last.back() = static_cast<unsigned char>((last.back() + 1) & 0x7F);
          out.sendMessage(&last);
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        continue;
      }
      send(arg);
    }
    std::printf("sent\n");
    std::fflush(stdout);
    // Until the starter ends; returning closes the port and the client.
    (void)starter.wait(-1);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "torvex-midi-send: %s\n", e.what());
    return 1;
  }
}
