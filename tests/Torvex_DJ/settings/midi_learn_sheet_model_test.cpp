// The MIDI learn sheet's rules over a scripted MIDI core and timers on a
// clock the test moves: the 19 actions and what an assign sends for each,
// the start, poll, assign and close of a session, and the captured
// control's two lines.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Torvex_DJ/settings/manual_timers.h"
#include "settings/midi_learn_sheet_model.h"
#include "settings/testing/scripted_midi_core.h"
#include "shell/chrome_paths.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

using nlohmann::json;
using Sheet = MidiLearnSheetModel;

// One full capture, used by the sessions and by the check of the two lines. Its "value" appears in
// neither line.
const json kCaptured = {{"event_type", "control_change"}, {"channel", 0},           {"number", 7},
                        {"value_shape", "continuous"},   {"device", "DDJ-FLX4 MIDI 1"}, {"device_id", "midi_device_0"},
                        {"value", 64}};

// The core and the timers are shared with the sheet, so a test can still read the calls and count
// the timers after sheet.reset().
struct Learn {
  std::shared_ptr<ScriptedMidiCore> core = std::make_shared<ScriptedMidiCore>();
  std::shared_ptr<test::ManualTimers> timers = std::make_shared<test::ManualTimers>();
  std::unique_ptr<Sheet> sheet = std::make_unique<Sheet>(core, timers);

  Learn() {
    // Static, so the folder is made once and lasts to the end of the process: later sheets get the
    // same path, and it still exists.
    static torvex::test::TempDir tmp;
    ChromePaths::useDataDir((tmp / "data").string());
  }
  // Started, then a poll that captures kCaptured.
  void capture() {
    core->setAnswer("learn.start", R"({"listening": true})");
    // This answer stays in force, so each later poll captures the same control again until a test
    // sets another.
    core->setAnswer("learn.next", json{{"captured", kCaptured}}.dump());
    sheet->start();
    // The first poll falls due one interval after the start, so advancing by just that runs one
    // poll.
    timers->advance(Sheet::kPollMs);
  }
  // The parameters of the calls of a mode, as JSON.
  std::vector<json> params(const std::string& mode) const {
    std::vector<json> out;
    for (const std::string& line : core->callsOf("learn." + mode)) {
      // A logged call reads as the name, a space, then the JSON, so "learn.stop {}" gives {}. The
      // cut is at the first space, since the JSON may hold spaces of its own. A line without a
      // space would be parsed whole and throw.
      out.push_back(json::parse(line.substr(line.find(' ') + 1)));
    }
    return out;
  }
};

TEST(MidiLearnSheet, TheNineteenActionsAndWhatAnAssignSendsForEach) {
  const auto& table = Sheet::actions();
  // Stops the test here on a wrong size, since the fixed indexes below would read past the end.
  ASSERT_EQ(table.size(), 19u);
  EXPECT_EQ(table[0].label, "Play / Pause");
  EXPECT_EQ(table[15].label, "Filter (LPF\u2026HPF)");
  EXPECT_EQ(table[18].json, (json{{"type", "ClipLaunch"}, {"slot", 1}}));
  Learn l;
  l.capture();
  l.core->setAnswer("learn.assign", R"({"file": "flx4.toml"})");
  // A successful assign drops the capture, so each round needs a poll before the next row can be
  // sent. The 19 calls land in table order, which lets sent[i] be compared with row i.
  for (int i = 0; i < 19; ++i) {
    l.sheet->setActionIndex(i);
    l.sheet->assign();
    l.timers->advance(Sheet::kPollMs);  // the next control, for the next row
  }
  const std::vector<json> sent = l.params("assign");
  ASSERT_EQ(sent.size(), 19u);
  for (int i = 0; i < 19; ++i) {
    const json& p = sent[static_cast<std::size_t>(i)];
    EXPECT_EQ(p["action"], table[static_cast<std::size_t>(i)].json) << i;
    EXPECT_EQ(p["deck"], "focused") << i;
    EXPECT_EQ(p["label"], "Learned: " + table[static_cast<std::size_t>(i)].label) << i;
    // Rows 10, 15 and 16 carry output bounds. For the others the key must be absent, not null.
    const bool bounded = i == 10 || i == 15 || i == 16;
    EXPECT_EQ(p.contains("valueMapping"), bounded) << i;
  }
  EXPECT_EQ(sent[0]["label"], "Learned: Play / Pause");
  EXPECT_EQ(sent[10]["action"], (json{{"type", "SetCrossfader"}, {"position", 0}}));
  // The comparison above would also pass for 0.0, because nlohmann compares numbers by value, so
  // the type is checked by itself.
  EXPECT_TRUE(sent[10]["action"]["position"].is_number_integer());
  // The bounds travel as floating-point numbers.
  const std::string crossfader = l.core->callsOf("learn.assign")[10];
  // Searched in the raw text for the same reason: once parsed, 1 and 1.0 compare equal. outputMax
  // comes first because nlohmann keeps an object's keys sorted.
  EXPECT_NE(crossfader.find(R"("valueMapping":{"outputMax":1.0,"outputMin":-1.0})"), std::string::npos) << crossfader;
  EXPECT_EQ(sent[15]["valueMapping"], (json{{"outputMin", -1.0}, {"outputMax", 1.0}}));
  EXPECT_EQ(sent[16]["valueMapping"], (json{{"outputMin", -24.0}, {"outputMax", 12.0}}));
  EXPECT_EQ(sent[4]["action"], (json{{"type", "Loop"}, {"beats", 4}}));
}

TEST(MidiLearnSheet, StartSendsTheDeviceOnlyWhenAPortIsChosen) {
  Learn l;
  l.sheet->setPorts({"DDJ-FLX4 MIDI 1", "Pad"});
  l.sheet->start();
  l.sheet->setDevice("Pad");
  l.sheet->start();
  // The empty value is that of "Any device": choosing it leaves the key out again instead of
  // sending an empty name.
  l.sheet->setDevice("");
  l.sheet->start();
  const auto sent = l.params("start");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], json::object());
  EXPECT_EQ(sent[1], (json{{"device", "Pad"}}));
  EXPECT_EQ(sent[2], json::object());
  const QVariantList choices = l.sheet->controllerChoices();
  // "Any device" and the two ports, so "Pad" is at index 2.
  ASSERT_EQ(choices.size(), 3);
  EXPECT_EQ(choices[0].toMap()["text"], "Any device");
  EXPECT_EQ(choices[0].toMap()["value"], "");
  EXPECT_EQ(choices[2].toMap()["value"], "Pad");
}

TEST(MidiLearnSheet, AStartListensAndPollsEveryQuarterSecondUntilAControlIsCaptured) {
  Learn l;
  EXPECT_FALSE(l.sheet->listening());
  // Four poll intervals' worth of time, so a timer running from construction would show up in the
  // calls.
  l.timers->advance(1000);
  EXPECT_TRUE(l.core->calls().empty()) << "no poll before a start";
  // Handed out one per poll, in this order: three answers without a control, then the capture at
  // the fourth.
  l.core->setAnswers("learn.next", {R"({"captured": null, "hint": "nothing received"})",
                                    R"({"error": "no learn session \u2014 call mode=start first"})", "not json",
                                    json{{"captured", kCaptured}}.dump()});
  l.sheet->start();  // an answer that is not an object counts as a start
  EXPECT_TRUE(l.sheet->listening());
  EXPECT_FALSE(l.sheet->hasCaptured());
  l.timers->advance(3 * Sheet::kPollMs);
  EXPECT_FALSE(l.sheet->hasCaptured()) << "null, an error and nonsense leave it waiting";
  l.timers->advance(Sheet::kPollMs);
  ASSERT_TRUE(l.sheet->hasCaptured());
  EXPECT_EQ(l.sheet->capturedLine().toStdString(), "control_change  \u00b7  channel 0  \u00b7  number 7");
  EXPECT_EQ(l.sheet->capturedDetail().toStdString(), "DDJ-FLX4 MIDI 1  \u00b7  continuous");
  // Ten more intervals pass and the count stays at the four polls made so far.
  l.timers->advance(10 * Sheet::kPollMs);
  EXPECT_EQ(l.params("next").size(), 4u) << "a captured control stops the asking";
  // The core is asked not to wait; the pause between polls is the timer's.
  for (const json& p : l.params("next")) EXPECT_EQ(p, (json{{"waitMs", 0}}));
}

TEST(MidiLearnSheet, TheCapturedLinesReadWhatIsThereAndMarkWhatIsNot) {
  // A channel that is missing or no number reads as -1, while such a number is left out of the
  // line. Missing or ill-typed texts become "?". Fractions are truncated, 2.7 to 2, and values too
  // large for a signed 64-bit integer stop at its maximum, 9223372036854775807, whether they come
  // as 1e300 or as an unsigned integer.
  const std::pair<json, std::pair<std::string, std::string>> cases[] = {
      {kCaptured, {"control_change  \u00b7  channel 0  \u00b7  number 7", "DDJ-FLX4 MIDI 1  \u00b7  continuous"}},
      {{{"event_type", "pitch_bend"}, {"channel", 3}, {"number", nullptr}, {"value_shape", "bipolar_14bit"}, {"device", "d"}},
       {"pitch_bend  \u00b7  channel 3", "d  \u00b7  bipolar_14bit"}},
      {{{"event_type", "note_on"}, {"number", 60}, {"device", "d"}, {"value_shape", "button"}},
       {"note_on  \u00b7  channel -1  \u00b7  number 60", "d  \u00b7  button"}},
      {json::object(), {"?  \u00b7  channel -1", "?  \u00b7  ?"}},
      {{{"event_type", 4}, {"channel", "0"}, {"number", "7"}, {"value_shape", false}, {"device", nullptr}},
       {"?  \u00b7  channel -1", "?  \u00b7  ?"}},
      {{{"event_type", "control_change"}, {"channel", 2.7}, {"number", 1e300}, {"device", "d"}, {"value_shape", "continuous"}},
       {"control_change  \u00b7  channel 2  \u00b7  number 9223372036854775807", "d  \u00b7  continuous"}},
      {{{"event_type", "control_change"}, {"channel", 0}, {"number", 18446744073709551615u}, {"device", "d"},
        {"value_shape", "continuous"}},
       {"control_change  \u00b7  channel 0  \u00b7  number 9223372036854775807", "d  \u00b7  continuous"}},
  };
  for (const auto& [captured, lines] : cases) {
    EXPECT_EQ(Sheet::capturedLines(captured), lines) << captured.dump();
  }
}

TEST(MidiLearnSheet, AFailedAssignKeepsTheCaptureAndASuccessWaitsForTheNextControl) {
  Learn l;
  l.capture();
  l.sheet->setActionIndex(10);
  l.sheet->setDeck("b");
  // The J in the delimiter is needed: the text holds a closing parenthesis followed by a quote,
  // which would end a plain raw literal.
  l.core->setAnswer("learn.assign", R"J({"error": "channel 16 out of range (0-15)"})J");
  l.sheet->assign();
  EXPECT_EQ(l.sheet->status().value_or(""), "channel 16 out of range (0-15)");
  EXPECT_TRUE(l.sheet->statusIsError());
  EXPECT_TRUE(l.sheet->hasCaptured()) << "the user may pick again and assign";
  EXPECT_EQ(l.params("assign").back()["deck"], "b");

  // Without a "file" the message speaks of the user map; the later answer has one, and the message
  // names it.
  l.core->setAnswer("learn.assign", R"({"path": "/m/x.toml", "target": "new_map"})");
  l.sheet->assign();
  EXPECT_EQ(l.sheet->status().value_or(""),
            "Bound Crossfader \u2014 saved to user map and live now. Capture another control to keep going.");
  EXPECT_FALSE(l.sheet->statusIsError());
  EXPECT_FALSE(l.sheet->hasCaptured());
  EXPECT_TRUE(l.sheet->listening());

  // Has no device or value shape; the first line needs neither.
  l.core->setAnswer("learn.next", json{{"captured", {{"event_type", "note_on"}, {"channel", 1}, {"number", 11}}}}.dump());
  l.timers->advance(Sheet::kPollMs);
  EXPECT_TRUE(l.sheet->hasCaptured()) << "captured without a restart";
  EXPECT_EQ(l.sheet->capturedLine().toStdString(), "note_on  \u00b7  channel 1  \u00b7  number 11");
  l.core->setAnswer("learn.assign", R"({"file": "pad.toml"})");
  l.sheet->setActionIndex(0);
  l.sheet->assign();
  EXPECT_EQ(l.sheet->status().value_or(""),
            "Bound Play / Pause \u2014 saved to pad.toml and live now. Capture another control to keep going.");
  // Both binds ran in the session of the one start.
  EXPECT_TRUE(l.params("start").size() == 1u);
}

TEST(MidiLearnSheet, AFailedRestartKeepsTheSessionAndATimerAndARestartClearsTheCapture) {
  Learn l;
  l.core->setAnswer("learn.start", R"({"error": "MIDI runtime is not running"})");
  l.sheet->start();
  EXPECT_FALSE(l.sheet->listening());
  // A first start that fails leaves no timer behind.
  EXPECT_EQ(l.timers->repeating(), 0);
  EXPECT_EQ(l.sheet->status().value_or(""), "MIDI runtime is not running");
  EXPECT_TRUE(l.sheet->statusIsError());

  // Scripts a start that succeeds, which also takes away the error shown so far.
  l.capture();
  EXPECT_TRUE(l.sheet->listening());
  EXPECT_FALSE(l.sheet->status().has_value()) << "a start clears the status";
  EXPECT_EQ(l.timers->repeating(), 1);
  // A refused restart over a running session: the capture is dropped before the answer is known,
  // but the session and its timer stay.
  l.core->setAnswer("learn.start", R"({"error": "busy"})");
  l.sheet->start();
  EXPECT_TRUE(l.sheet->listening());
  EXPECT_EQ(l.timers->repeating(), 1) << "the old timer goes on";
  EXPECT_FALSE(l.sheet->hasCaptured()) << "a start clears the capture first";

  l.core->setAnswer("learn.start", "{}");
  l.core->setAnswer("learn.next", R"({"captured": null})");
  l.sheet->start();
  EXPECT_EQ(l.timers->repeating(), 1) << "a restart replaces the timer";
  // Counted before one interval: a leftover old timer would add a second poll to it.
  const std::size_t before = l.params("next").size();
  l.timers->advance(Sheet::kPollMs);
  EXPECT_EQ(l.params("next").size(), before + 1);
}

TEST(MidiLearnSheet, CloseStopsOnlyASessionThisSheetStartedAndOnce) {
  {
    Learn l;
    int dismissed = 0;
    QObject::connect(l.sheet.get(), &Sheet::dismissed, [&] { ++dismissed; });
    // Nothing was started, so the core is not told to stop, yet the sheet still reports that it
    // was dismissed. Destroying it afterwards sends nothing either.
    l.sheet->close();
    EXPECT_TRUE(l.core->callsOf("learn.stop").empty()) << "no stop before a start";
    EXPECT_EQ(dismissed, 1);
    l.sheet.reset();
    EXPECT_TRUE(l.core->callsOf("learn.stop").empty());
  }
  {
    Learn l;
    l.capture();
    l.sheet->close();  // "Done"
    l.sheet->close();  // the closing that follows
    EXPECT_EQ(l.core->callsOf("learn.stop"), (std::vector<std::string>{"learn.stop {}"}));
    EXPECT_FALSE(l.sheet->listening());
    // Closing drops the timer's handle, so the ten intervals below bring no further poll.
    EXPECT_EQ(l.timers->repeating(), 0);
    const std::size_t polls = l.params("next").size();
    l.timers->advance(10 * Sheet::kPollMs);
    EXPECT_EQ(l.params("next").size(), polls);
    // The destructor would stop a session still open; after a close there is none, so the count
    // stays at one.
    l.sheet.reset();
    EXPECT_EQ(l.core->callsOf("learn.stop").size(), 1u);
  }
  {
    // A sheet that goes with its window, never closed, stops the session too.
    Learn l;
    l.capture();
    l.sheet.reset();
    EXPECT_EQ(l.core->callsOf("learn.stop"), (std::vector<std::string>{"learn.stop {}"}));
  }
}

TEST(MidiLearnSheet, ParametersThatCannotBeWrittenGoAsAnEmptyObject) {
  Learn l;
  // The byte 0xff becomes the character U+00FF, which has a valid UTF-8 form, so the name is sent
  // as it is.
  l.sheet->setDevice(QString::fromLatin1("\xff"));  // Latin-1 y-umlaut: valid UTF-8 once converted
  l.sheet->start();
  EXPECT_EQ(l.params("start").back(), (json{{"device", "\u00ff"}}));
  // A text that is not UTF-8 (a port name from a broken driver).
  const json answer = Sheet::learnCall(*l.core, "/d", "start", json{{"device", std::string("\xff\xfe")}});
  // nlohmann's dump throws on bytes that are not UTF-8. The call is made all the same, with an
  // empty object in place of the parameters.
  EXPECT_EQ(l.core->calls().back(), "learn.start {}");
  EXPECT_TRUE(answer.is_object());
}

}  // namespace
}  // namespace torvex::models
