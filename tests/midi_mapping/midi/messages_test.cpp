/*
 * Exercises the MIDI input path without opening a port: raw bytes become events, events become
 * ids, keys and JSON, and admitted events are queued for receivers. The time is an argument of
 * admit_message, so the debounce tests run on made-up instants and never sleep. A queued event
 * carries a connection number, which the receiver turns into a port id only when it takes the
 * event out. The last test uses a second thread to show that closing the queue wakes a receiver
 * that is waiting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "midi/midi.h"
#include "support/wait.h"

namespace torvex::midi {
namespace {

using namespace std::chrono_literals;
using Kind = MidiEvent::Kind;

// One row of the parse table. `event` is empty for bytes that must be refused, and `id` is null in
// those rows because there is no event to name.
struct ParseCase {
  std::vector<unsigned char> bytes;
  std::optional<MidiEvent> event;
  const char* id;
};

TEST(MidiMessages, ParseTable) {
  // The high nibble of the status byte is the kind and the low one the channel, so 0x8F is a
  // note-off on channel 15. A note-on with velocity 0 reads as a note-off, and bytes after the
  // third are ignored. Pitch bend is 14 bits, low seven first, less 8192: 0x00 0x40 gives 64 * 128
  // - 8192 = 0, and 0x7F 0x7F gives 16383 - 8192 = 8191.
  const std::vector<ParseCase> cases = {
      {{0x90, 0x3C, 0x00}, MidiEvent::note_off(60, 0, 0), "note_off_0_60"},
      {{0x91, 0x3C, 0x64}, MidiEvent::note_on(60, 100, 1), "note_on_1_60"},
      {{0x8F, 0x24, 0x40}, MidiEvent::note_off(36, 64, 15), "note_off_15_36"},
      {{0xB2, 0x13, 0x7F, 0x01}, MidiEvent::control_change(19, 127, 2), "cc_2_19"},
      {{0xE3, 0x00, 0x40}, MidiEvent::pitch_bend(3, 0), "pb_3"},
      {{0xE3, 0x7F, 0x7F}, MidiEvent::pitch_bend(3, 8191), "pb_3"},
      {{0xE3, 0x00, 0x00}, MidiEvent::pitch_bend(3, -8192), "pb_3"},
      // Data bytes are taken as received.
      {{0xB0, 0xC8, 0x80}, MidiEvent::control_change(200, 128, 0), "cc_0_200"},
      {{0xB0, 0x07}, std::nullopt, nullptr},
      {{0x40}, std::nullopt, nullptr},
      {{0xC0, 0x05}, std::nullopt, nullptr},
      {{0xA0, 0x3C, 0x10}, std::nullopt, nullptr},
      {{0xD0, 0x10, 0x10}, std::nullopt, nullptr},
      {{0xF8, 0x00, 0x00}, std::nullopt, nullptr},
      {{0x3C, 0x40, 0x00}, std::nullopt, nullptr},
      {{}, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = from_bytes(c.bytes);
    EXPECT_EQ(parsed, c.event) << testing::PrintToString(c.bytes);
    if (parsed && c.id) {
      EXPECT_EQ(event_id(*parsed), c.id);
    }
  }
}

TEST(MidiMessages, EventKeysAreEqualExactlyForEqualIds) {
  // The list mixes events that differ only in velocity or bend value, which share an id, with
  // others that differ in kind, number or channel, which do not. Controller 255 on channel 15 is
  // there for the upper end of the key range, since data bytes above 127 are let through.
  std::vector<MidiEvent> events = {MidiEvent::note_on(60, 1, 0),          MidiEvent::note_on(60, 99, 0),
                                   MidiEvent::note_off(60, 0, 0),         MidiEvent::note_on(61, 1, 0),
                                   MidiEvent::note_on(60, 1, 1),          MidiEvent::control_change(60, 1, 0),
                                   MidiEvent::control_change(255, 1, 15), MidiEvent::pitch_bend(0, 5),
                                   MidiEvent::pitch_bend(0, -5),          MidiEvent::pitch_bend(1, 0)};
  // Compares each event with each, itself included, so the test fails both when two ids collide on
  // one key and when one id yields two keys.
  for (const auto& a : events)
    for (const auto& b : events) {
      EXPECT_EQ(event_key(a) == event_key(b), event_id(a) == event_id(b)) << event_id(a) << " " << event_id(b);
      EXPECT_LT(event_key(a), kEventKeys);
    }
}

TEST(MidiMessages, JsonFormRoundTrips) {
  EXPECT_EQ(event_to_json(MidiEvent::note_on(60, 100, 1)).dump(),
            R"({"type":"NoteOn","note":60,"velocity":100,"channel":1})");
  EXPECT_EQ(event_to_json(MidiEvent::control_change(7, 64, 0)).dump(),
            R"({"type":"ControlChange","controller":7,"value":64,"channel":0})");
  EXPECT_EQ(event_to_json(MidiEvent::pitch_bend(3, -8192)).dump(), R"({"type":"PitchBend","value":-8192,"channel":3})");
  // Going through dump and parse checks the text form, not merely the JSON object in memory.
  for (const auto& e :
       {MidiEvent::note_off(1, 2, 3), MidiEvent::pitch_bend(2, 8191), MidiEvent::control_change(1, 2, 3)})
    EXPECT_EQ(event_from_json(nlohmann::json::parse(event_to_json(e).dump())), e);
  EXPECT_EQ(device_to_json(MidiDevice{"midi_device_0", "X", true, "17"}).dump(),
            R"({"id":"midi_device_0","name":"X","connected":true})");  // the identity stays out
}

TEST(MidiMessages, PortIdsAndNames) {
  // An id is the fixed prefix and a decimal position. A plus sign is accepted, while a minus sign,
  // a trailing space, missing digits or a number too large to hold give no position.
  EXPECT_EQ(parse_port_id("midi_device_0"), 0u);
  EXPECT_EQ(parse_port_id("midi_device_+1"), 1u);
  EXPECT_EQ(parse_port_id("midi_device_x"), std::nullopt);
  EXPECT_EQ(parse_port_id("midi_device_"), std::nullopt);
  EXPECT_EQ(parse_port_id("midi_device_-1"), std::nullopt);
  EXPECT_EQ(parse_port_id("midi_device_1 "), std::nullopt);
  EXPECT_EQ(parse_port_id("midi_device_99999999999999999999999"), std::nullopt);
  EXPECT_EQ(port_id(12), "midi_device_12");

  // Only a final space followed by number:number is taken off, such as ` 24:0`. Colons elsewhere
  // belong to the name, and `ctl 1:x` stays whole because `x` is not a number.
  EXPECT_EQ(strip_alsa_address("DDJ-FLX4:DDJ-FLX4 MIDI 1 24:0"), "DDJ-FLX4:DDJ-FLX4 MIDI 1");
  EXPECT_EQ(strip_alsa_address("Midi Through:Midi Through Port-0 14:0"), "Midi Through:Midi Through Port-0");
  EXPECT_EQ(strip_alsa_address("a2j:DDJ-FLX4 [24] (capture): DDJ-FLX4 MIDI 1"),
            "a2j:DDJ-FLX4 [24] (capture): DDJ-FLX4 MIDI 1");
  EXPECT_EQ(strip_alsa_address("ctl:port"), "ctl:port");
  EXPECT_EQ(strip_alsa_address("ctl 1:x"), "ctl 1:x");

  EXPECT_EQ(connection_name("DDJ-FLX4 MIDI 1"), "Torvex DJ - DDJ-FLX4 MIDI 1");
  // A long name is cut to what JACK takes, never inside a character.
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9";  // é
  const auto cut = connection_name(long_name);
  EXPECT_LT(cut.size(), 300u);
  EXPECT_EQ(cut.rfind("Torvex DJ - ", 0), 0u);
  // The prefix takes 12 bytes and each é takes two, so an even remainder shows that the cut fell
  // between characters.
  EXPECT_EQ((cut.size() - 12) % 2, 0u);
}

// The callback's path, on a clock of our own.
TEST(MidiMessages, DebounceAndQueueOnAnInjectedClock) {
  Debounce debounce(3ms);
  EventQueue queue;
  const std::chrono::steady_clock::time_point t0{std::chrono::seconds(1000)};
  const unsigned char pad_a[] = {0x90, 0x07, 0x10};
  const unsigned char pad_b[] = {0x90, 0x07, 0x7F};
  const unsigned char other[] = {0x90, 0x08, 0x10};
  const unsigned char bad[] = {0x90, 0x07};

  EXPECT_TRUE(admit_message(pad_a, 3, 0, debounce, queue, t0));
  // Same pad 2 ms later, another velocity: a bounce, dropped.
  EXPECT_FALSE(admit_message(pad_b, 3, 0, debounce, queue, t0 + 2ms));
  // The dropped message did not refresh the time: 3 ms after the first passes.
  EXPECT_TRUE(admit_message(pad_b, 3, 0, debounce, queue, t0 + 3ms));
  // Another pad and another port share nothing but the id rule.
  EXPECT_TRUE(admit_message(other, 3, 1, debounce, queue, t0 + 3ms));
  // The debounce does not tell ports apart: note 7 passed on port 0 at 3 ms, so note 7 on port 1
  // at 4 ms counts as its repeat.
  EXPECT_FALSE(admit_message(pad_a, 3, 1, debounce, queue, t0 + 4ms));
  // At 100 ms the debounce window is long over, so it is the missing third byte that gets this
  // refused.
  EXPECT_FALSE(admit_message(bad, 2, 0, debounce, queue, t0 + 100ms));

  // Three of the six messages were admitted, and they leave in the order they came; pop_for(0ms)
  // returns empty instead of waiting.
  auto first = queue.pop_for(0ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event, MidiEvent::note_on(7, 16, 0));
  EXPECT_EQ(queue.pop_for(0ms)->event, MidiEvent::note_on(7, 127, 0));
  auto third = queue.pop_for(0ms);
  EXPECT_EQ(third->port, 1u);
  EXPECT_EQ(third->event, MidiEvent::note_on(8, 16, 0));
  EXPECT_FALSE(queue.pop_for(0ms));

  // The queue holds 1000; the 1001st is dropped.
  Debounce none(0ms);
  // A zero window lets every repeat through, so the queue's limit alone decides, and the refusal
  // after the loop can only mean that the queue is full.
  for (int i = 0; i < 1000; ++i)
    EXPECT_TRUE(admit_message(pad_a, 3, 0, none, queue, t0 + 1s + std::chrono::microseconds(i)));
  EXPECT_FALSE(admit_message(pad_a, 3, 0, none, queue, t0 + 2s));
  int taken = 0;
  while (queue.pop_for(0ms)) ++taken;
  EXPECT_EQ(taken, 1000);
}

// A jog wheel or a fader sends one control many times a millisecond apart:
// every step counts, so streams are never debounced, however close.
TEST(MidiMessages, ControlStreamsPassTheDebounceWhole) {
  struct Case {
    const char* what;
    unsigned char status;
    unsigned char number;
  };
  for (const Case& c : {Case{"control change", 0xB0, 0x22}, Case{"pitch bend", 0xE1, 0x00}}) {
    SCOPED_TRACE(c.what);
    Debounce debounce(3ms);
    EventQueue queue;
    const std::chrono::steady_clock::time_point t0{std::chrono::seconds(1000)};
    for (int i = 0; i < 900; ++i) {
      const unsigned char message[] = {c.status, c.number, static_cast<unsigned char>(i % 128)};
      // Integer division puts three messages on each instant: i = 0, 1 and 2 fall on t0, and i = 3
      // on t0 + 100 µs. The 900 messages stay below the queue's 1000, so a full queue cannot be
      // what refuses one.
      EXPECT_TRUE(admit_message(message, 3, 0, debounce, queue, t0 + std::chrono::microseconds(100 * (i / 3))));
    }
    int taken = 0;
    while (auto item = queue.pop_for(0ms)) {
      EXPECT_EQ(item->event.channel, c.status & 0x0F);
      ++taken;
    }
    EXPECT_EQ(taken, 900);
  }
  // A note among them still bounces.
  Debounce debounce(3ms);
  EventQueue queue;
  const std::chrono::steady_clock::time_point t0{std::chrono::seconds(5)};
  const unsigned char note[] = {0x90, 0x01, 0x40};
  // Has the same number and channel as the note, so it passes at the same instant only if the kind
  // of message is taken into account.
  const unsigned char cc[] = {0xB0, 0x01, 0x40};
  EXPECT_TRUE(admit_message(note, 3, 0, debounce, queue, t0));
  EXPECT_TRUE(admit_message(cc, 3, 0, debounce, queue, t0));
  EXPECT_FALSE(admit_message(note, 3, 0, debounce, queue, t0 + 1ms));
  EXPECT_TRUE(admit_message(cc, 3, 0, debounce, queue, t0 + 1ms));
}

// A connection's messages carry its number; the routes say which port id it
// has now, and none once it is closed.
TEST(MidiMessages, ReceiversFollowTheConnectionsRoutes) {
  auto queue = std::make_shared<EventQueue>();
  auto routes = std::make_shared<ConnectionRoutes>();
  const auto first = routes->add("midi_device_0");
  const auto second = routes->add("midi_device_1");
  EXPECT_NE(first, second);
  EventReceiver receiver(queue, routes);
  // Queued while its connection is still midi_device_1. The id is looked up on receiving, so it
  // comes out as midi_device_0 after the rename.
  ASSERT_TRUE(queue->push(QueuedEvent{second, MidiEvent::control_change(1, 1, 0)}));
  // The first port went: the second moved down to its id.
  routes->remove(first);
  routes->rename(second, "midi_device_0");
  // This number no longer has a route, so the receiver has to go on to the next event rather than
  // report that nothing came.
  ASSERT_TRUE(queue->push(QueuedEvent{first, MidiEvent::control_change(2, 2, 0)}));
  ASSERT_TRUE(queue->push(QueuedEvent{second, MidiEvent::control_change(3, 3, 0)}));
  auto a = receiver.receive_for(100ms);
  auto b = receiver.receive_for(100ms);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, std::pair(std::string("midi_device_0"), MidiEvent::control_change(1, 1, 0)));
  // The closed connection's message is skipped.
  EXPECT_EQ(*b, std::pair(std::string("midi_device_0"), MidiEvent::control_change(3, 3, 0)));
  EXPECT_FALSE(receiver.receive_for(10ms));
  EXPECT_EQ(receiver.id_of(first), std::nullopt);
  // Numbers are never given twice.
  EXPECT_NE(routes->add("midi_device_0"), first);
}

TEST(MidiMessages, ReceiversShareOneQueueAndSeeTheClose) {
  auto queue = std::make_shared<EventQueue>();
  // Without routes the queued number itself makes the port id, so 3 reads as midi_device_3.
  EventReceiver a(queue), b(queue);
  ASSERT_TRUE(queue->push(QueuedEvent{3, MidiEvent::note_on(1, 1, 0)}));
  auto got = a.receive_for(100ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "midi_device_3");
  // An event goes to the one receiver that takes it and is not copied to the others.
  EXPECT_FALSE(b.receive_for(10ms));

  // The waiter's kernel thread id, by which the test can see it asleep; zero until the thread has
  // started.
  std::atomic<pid_t> waiting{0};
  std::thread waiter([&] {
    waiting = ::gettid();
    EXPECT_FALSE(b.receive());
  });
  // The close comes while the receiver waits for an event.
  EXPECT_TRUE(test::wait_until([&] { return waiting != 0 && test::thread_sleeps(waiting); }));
  // Closed only once the waiter sleeps, as a close before that would merely be noticed on entry
  // and the wake-up would go untested.
  queue->close();
  waiter.join();
  EXPECT_FALSE(a.receive());
  EXPECT_FALSE(queue->push(QueuedEvent{}));
}

}  // namespace
}  // namespace torvex::midi
