// The controller notices' model over a scripted core and timers on a clock
// the test moves: which events make which toasts, their 4.5 s life, the
// sequence number asked for next and the one poll timer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Torvex_DJ/settings/manual_timers.h"
#include "settings/midi_toast_model.h"
#include "settings/testing/scripted_midi_core.h"

namespace torvex::models {
namespace {

using nlohmann::json;
using test::ManualTimers;

// Checks how a notice model turns logged MIDI events into toasts, with no real core and no real
// waiting. A test scripts the core's JSON answer first and then advances the manual timers,
// because polls run inside advance. Each poll sends the model's next sequence number; a usable
// answer moves that number on and may add toasts, an unusable one changes nothing. Single answers
// and events are also checked directly through the static readLog and toastFor, without timers.
struct Toasts {
  std::shared_ptr<ScriptedMidiCore> core = std::make_shared<ScriptedMidiCore>();
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  MidiToastModel model{core, timers};

  void answer(const json& a) { core->setAnswer("events", a.dump()); }
  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (const auto& t : model.toasts()) out.push_back(t.text);
    return out;
  }
};

json loaded(int seq, const std::string& device) {
  return {{"seq", seq}, {"kind", "map_loaded"}, {"device", device}, {"map", "Pioneer DDJ-FLX4"}, {"tested", true}};
}

// The toast one logged event makes, read as the poll reads it.
std::optional<MidiToastModel::Toast> toastOf(const json& event) {
  // The event is wrapped, dumped and parsed again so that it passes through readLog's own checks.
  // The next of 1 is needed, since an answer without a usable next reads as nothing.
  const auto answer = MidiToastModel::readLog(json{{"next", 1}, {"events", json::array({event})}}.dump());
  if (!answer || answer->events.empty()) return std::nullopt;
  return MidiToastModel::toastFor(answer->events[0]);
}

TEST(MidiToasts, ThreeToastsOfOnePollGoTogetherAndAFourthASecondLaterOutlivesThem) {
  Toasts t;
  t.model.start();
  t.answer({{"next", 3}, {"events", {loaded(0, "p0"), loaded(1, "p1"), loaded(2, "p2")}}});
  t.timers->advance(1000);  // the first poll, one interval after start
  ASSERT_EQ(t.model.count(), 3);
  EXPECT_EQ(t.core->callsOf("events"), (std::vector<std::string>{"events 0"}));

  t.answer({{"next", 4}, {"events", {loaded(3, "p3")}}});
  t.timers->advance(1000);
  ASSERT_EQ(t.model.count(), 4);
  EXPECT_EQ(t.model.nextSeq(), 4u);

  // On the test's clock the first three came at 1000 ms and the fourth at 2000 ms, so they end at
  // 5500 and 6500. Polls go on in between, and the empty answer keeps them from adding toasts to
  // the counts.
  t.answer({{"next", 4}, {"events", json::array()}});
  t.timers->advance(3499);  // 4.499 s after the first three came
  EXPECT_EQ(t.model.count(), 4);
  t.timers->advance(1);
  ASSERT_EQ(t.model.count(), 1) << "the three go together";
  EXPECT_EQ(t.model.toasts()[0].detail.value_or(""), "p3");
  t.timers->advance(999);
  EXPECT_EQ(t.model.count(), 1);
  t.timers->advance(1);
  EXPECT_EQ(t.model.count(), 0) << "the fourth lives its own 4.5 s";
  // The same notice twice stays twice: nothing merges.
  t.model.push(*toastOf(loaded(9, "p")));
  t.model.push(*toastOf(loaded(9, "p")));
  EXPECT_EQ(t.model.count(), 2);
}

TEST(MidiToasts, EachKindMakesItsToastAndTheOthersNone) {
  struct Case {
    json event;
    bool makes;
    const char* icon;
    QString text;
    // No detail and an empty detail differ: an unsupported device without a string reason has
    // none, while a loaded map without a device has an empty one.
    std::optional<QString> detail;
    bool warn;
  };
  // Only an explicit false for tested adds this warning to the device name; a missing or null
  // tested gives the bare name.
  const QString untested = QString::fromUtf8("DDJ-FLX2 MIDI 1 \u2014 untested map, report issues");
  // A field of the wrong type counts as missing and doesn't drop the event: map 7 falls back to
  // the word "mapping", and a reason of 5 gives no detail. The kind alone decides whether there is
  // a toast.
  const Case cases[] = {
      {{{"kind", "map_loaded"}, {"device", "DDJ-FLX2 MIDI 1"}, {"map", "Pioneer DDJ-FLX2"}, {"tested", false}},
       true, "pianokeys", "Loaded mapping: Pioneer DDJ-FLX2", untested, false},
      {{{"kind", "map_loaded"}, {"device", "d"}, {"map", "M"}, {"tested", true}}, true, "pianokeys",
       "Loaded mapping: M", QString("d"), false},
      {{{"kind", "map_loaded"}, {"device", "d"}, {"map", "M"}}, true, "pianokeys", "Loaded mapping: M", QString("d"),
       false},
      {{{"kind", "map_loaded"}, {"device", "d"}, {"map", "M"}, {"tested", nullptr}}, true, "pianokeys",
       "Loaded mapping: M", QString("d"), false},
      {{{"kind", "map_loaded"}, {"device", "d"}, {"map", 7}}, true, "pianokeys", "Loaded mapping: mapping",
       QString("d"), false},
      {{{"kind", "map_loaded"}}, true, "pianokeys", "Loaded mapping: mapping", QString(""), false},
      {{{"kind", "device_disconnected"}, {"device", "DDJ-FLX4 MIDI 1"}}, true, "cable.connector.slash",
       "MIDI controller disconnected", QString("DDJ-FLX4 MIDI 1"), false},
      {{{"kind", "device_unsupported"}, {"device", "S4"}, {"reason", "HID only"}}, true, "exclamationmark.triangle",
       "S4 can't be used over MIDI", QString("HID only"), true},
      {{{"kind", "device_unsupported"}, {"device", "S4"}}, true, "exclamationmark.triangle",
       "S4 can't be used over MIDI", std::nullopt, true},
      {{{"kind", "device_unsupported"}, {"reason", 5}}, true, "exclamationmark.triangle", " can't be used over MIDI",
       std::nullopt, true},
      {{{"kind", "overridden"}, {"device", "d"}}, false, "", "", std::nullopt, false},
      {{{"kind", "maps_reloaded"}}, false, "", "", std::nullopt, false},
      {{{"kind", "something_new"}, {"device", "d"}}, false, "", "", std::nullopt, false},
      {{{"kind", 3}, {"device", "d"}}, false, "", "", std::nullopt, false},
      {{{"device", "d"}}, false, "", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto toast = toastOf(c.event);
    ASSERT_EQ(toast.has_value(), c.makes) << c.event.dump();
    if (!toast) continue;
    EXPECT_EQ(toast->icon, c.icon) << c.event.dump();
    EXPECT_EQ(toast->text, c.text) << c.event.dump();
    EXPECT_EQ(toast->detail, c.detail) << c.event.dump();
    EXPECT_EQ(toast->warn, c.warn) << c.event.dump();
    EXPECT_FALSE(toast->id.isNull());
  }
  // The id is new for each toast, not derived from the event, so two toasts of one event stay
  // distinct.
  EXPECT_NE(toastOf(cases[0].event)->id, toastOf(cases[0].event)->id);
  // Events that are not all objects read as none at all.
  const auto mixed = MidiToastModel::readLog(R"({"next": 2, "events": [{"kind": "map_loaded"}, 5]})");
  // One element of the wrong type empties the whole list, even the good event before it, but the
  // answer still has a value and its next of 2.
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->next, 2u);
  EXPECT_TRUE(mixed->events.empty());
  EXPECT_TRUE(MidiToastModel::readLog(R"({"next": 2, "events": {"kind": "map_loaded"}})")->events.empty());
}

TEST(MidiToasts, OverridesAndReloadsOnlyMoveTheSequenceOn) {
  Toasts t;
  t.model.start();
  t.answer({{"next", 12},
            {"events", {{{"seq", 10}, {"kind", "overridden"}, {"device", "d"}}, {{"seq", 11}, {"kind", "maps_reloaded"}}}}});
  t.timers->advance(1000);
  EXPECT_EQ(t.model.count(), 0);
  // The number is taken from the answer's next. The model goes from 0 to 12 although the log
  // starts at 10, so a gap in the sequence doesn't hold it up.
  EXPECT_EQ(t.model.nextSeq(), 12u);
  t.timers->advance(1000);
  EXPECT_EQ(t.core->callsOf("events"), (std::vector<std::string>{"events 0", "events 12"}));
}

TEST(MidiToasts, AnAnswerWithoutAUsableNextAsksForTheSameAgain) {
  // This event would make a toast by itself, so a count of 0 below shows that the whole answer was
  // dropped.
  const std::string events = R"("events": [{"kind": "map_loaded", "device": "d", "map": "M"}])";
  // A negative, fractional or too large "next" names no sequence number:
  // it counts as missing, and its events make nothing either.
  const std::string unusable[] = {
      "{" + events + "}",
      R"({"next": "5", )" + events + "}",
      R"({"next": -1, )" + events + "}",
      R"({"next": 4.5, )" + events + "}",
      R"({"next": 1e300, )" + events + "}",
      R"({"next": 18446744073709551616.0, )" + events + "}",
      R"({"next": null, )" + events + "}",
      "not json",
      R"({"next": 9, "events": [{"kind": "map_loaded", "device": "d"})",
      "[1, 2]",
      "",
  };
  for (const std::string& answer : unusable) {
    Toasts t;
    // The good first answer moves the model to 7, so that asking for the same again can be told
    // from falling back to 0.
    t.core->setAnswers("events", {R"({"next": 7, "events": []})", answer});
    t.model.start();
    // Covers two polls: the first asks from 0 and gets 7, the second asks from 7 and gets the
    // unusable answer. The advance after it is the poll that has to ask for 7 again.
    t.timers->advance(2000);
    t.timers->advance(1000);
    EXPECT_EQ(t.model.nextSeq(), 7u) << answer;
    EXPECT_EQ(t.model.count(), 0) << answer;
    EXPECT_EQ(t.core->callsOf("events"), (std::vector<std::string>{"events 0", "events 7", "events 7"})) << answer;
  }
  // The edges of what counts: a float with no fraction, the largest 64-bit unsigned value, and 0,
  // which isn't taken for missing. The unusable 18446744073709551616.0 above is one more than that
  // maximum.
  const std::pair<std::string, std::uint64_t> usable[] = {
      {R"({"next": 3.0, "events": []})", 3u},
      {R"({"next": 18446744073709551615, "events": []})", 18446744073709551615u},
      {R"({"next": 0})", 0u},  // events missing: none
  };
  for (const auto& [answer, next] : usable) {
    const auto read = MidiToastModel::readLog(answer);
    ASSERT_TRUE(read.has_value()) << answer;
    EXPECT_EQ(read->next, next) << answer;
  }
  // A repeated "next": the last one counts, as any JSON reader here takes it.
  EXPECT_EQ(MidiToastModel::readLog(R"({"next": 1, "next": 9})")->next, 9u);
  // The earlier 1 is no fallback: the last next is -9, so the answer reads as nothing.
  EXPECT_FALSE(MidiToastModel::readLog(R"({"next": 1, "next": -9})").has_value());
}

TEST(MidiToasts, StartingTwiceKeepsOneTimerThatPollsOnceASecond) {
  Toasts t;
  EXPECT_FALSE(t.model.started());
  t.model.start();
  t.model.start();
  EXPECT_TRUE(t.model.started());
  EXPECT_EQ(t.timers->repeating(), 1);
  t.timers->advance(999);
  EXPECT_TRUE(t.core->calls().empty()) << "the first poll comes one interval after start";
  // With the 999 ms before, the clock stands at 3000, so polls ran at 1000, 2000 and 3000. A
  // second timer from the repeated start would make six calls.
  t.timers->advance(2001);
  EXPECT_EQ(t.core->callsOf("events").size(), 3u);
}

}  // namespace
}  // namespace torvex::models
