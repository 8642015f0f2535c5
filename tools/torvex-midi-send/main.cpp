// torvex-midi-send: a stand-in controller for tests and benchmarks. Opens a
// virtual JACK MIDI output port and sends messages on it.
//
//   torvex-midi-send CLIENT PORT [MESSAGE...]
//
// Each MESSAGE is hex bytes joined by commas ("b0,13,7f"). A message
// "burst:N:MS" repeats the previous message N times, MS milliseconds apart,
// with its last byte counting up (mod 128). After the messages the program
// stays until it is killed, so that the port stays listed; "ready" on
// standard output tells that the port is open.

#include <rtmidi/RtMidi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: torvex-midi-send CLIENT PORT [MESSAGE...]\n");
    return 2;
  }
  try {
    RtMidiOut out(RtMidi::UNIX_JACK, argv[1]);
    out.openVirtualPort(argv[2]);
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<unsigned char> last;
    for (int a = 3; a < argc; ++a) {
      const std::string arg = argv[a];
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
      last = parse_bytes(arg);
      out.sendMessage(&last);
    }
    std::printf("sent\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "torvex-midi-send: %s\n", e.what());
    return 1;
  }
}
