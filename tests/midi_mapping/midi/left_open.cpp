// A program that opens a MIDI port of the test JACK server and ends with it
// open, as a program whose process-wide MIDI manager is never destroyed
// does (the MIDI runtime's, the MIDI commands'), for the test of what the
// server makes of such an end:
//
//   test_midi_left_open PORT
//
// connects PORT (a full port name), writes "open" and returns.

#include <cstdio>
#include <string>

#include "midi/midi.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: test_midi_left_open PORT\n");
    return 2;
  }
  // Never destroyed, and held where the leak check finds it, as the
  // process-wide managers are.
  static auto* manager = new torvex::midi::MidiInputManager();  // NOLINT(cppcoreguidelines-owning-memory)
  for (const auto& device : manager->list_devices()) {
    if (device.name != argv[1]) continue;
    auto opened = manager->connect_device(device.id);
    if (!opened) {
      std::fprintf(stderr, "test_midi_left_open: %s\n", opened.error().to_string().c_str());
      return 1;
    }
    std::printf("open\n");
    return 0;
  }
  std::fprintf(stderr, "test_midi_left_open: %s is not listed\n", argv[1]);
  return 1;
}
