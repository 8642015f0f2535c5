// The sampler records, the engine-driven sampler model over the real facade
// and bindings with a recording export table below them (the facade's queue
// runs each command at once), and the offline model on a clock the test
// moves.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Torvex_DJ/perform/clip_recording.h"
#include "engine/records.h"
#include "engine/torvex_engine.h"
#include "perform/clips_model.h"
#include "perform/testing/mock_clips_model.h"
#include "engine/engine_core.h"
#include "shell/log.h"
#include "shell/theme.h"
#include "support/fake_core.h"

namespace torvex::models {
namespace {

// The sink is a plain function pointer and cannot carry a fixture, so the recorded lines are kept
// here, under a lock of their own.
std::mutex g_mutex;
std::vector<std::string> g_calls;

void see(std::string line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back(std::move(line));
}

// Hands over the recorded lines and leaves the list empty, so each check sees only the calls made
// since the one before.
std::vector<std::string> takeCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> out;
  out.swap(g_calls);
  return out;
}

// ---------------------------------------------------------------------------
// Records and slot adoption

ClipsStateSnapshot readState(const std::string& json) {
  const auto s = facade::decodeRecord<ClipsStateSnapshot>(json);
  // An unreadable text fails the test but the helper still returns an empty snapshot; an ASSERT
  // cannot be used in a function that returns a value.
  EXPECT_TRUE(s.has_value()) << json;
  return s.value_or(ClipsStateSnapshot{});
}

// The values differ from those of a fresh slot (volume 0.8, one-shot, no name, colour 2 for slot
// 2), so a member that adoption forgot would show.
const char* kSlotJson = R"({"index":2,"loaded":true,"name":"Kick","volume":0.5,"mode":"hold","state":"playing",)"
                        R"("progress":0.25,"color_index":5,"pitch_semitones":-3})";

TEST(ClipRecords, TheStateReadsMemberByMember) {
  struct Row {
    std::string json;
    std::optional<std::string> quantize;
    bool busGain;
    std::optional<std::size_t> slots;
  };
  // A bad member is lost alone: bus_gain given as text leaves quantize and slots readable. The
  // slot in the second row has no state, which makes the whole slots list absent while the other
  // two members stay. An empty list is present with size 0 and is not the same as an absent one.
  const std::vector<Row> rows = {
      {R"({"quantize":"bar","bus_gain":"0.5","slots":[]})", "bar", false, 0u},
      {R"({"quantize":"beat","bus_gain":0.5,"slots":[{"index":0,"loaded":false,"volume":1,"mode":"hold",)"
       R"("progress":0,"color_index":0,"pitch_semitones":0}]})",
       "beat", true, std::nullopt},
      {std::string(R"({"slots":[)") + kSlotJson + "]}", std::nullopt, false, 1u},
  };
  for (const Row& row : rows) {
    const ClipsStateSnapshot s = readState(row.json);
    EXPECT_EQ(s.quantize, row.quantize) << row.json;
    EXPECT_EQ(s.busGain.has_value(), row.busGain) << row.json;
    EXPECT_EQ(s.slots ? std::optional<std::size_t>(s.slots->size()) : std::nullopt, row.slots) << row.json;
  }
  EXPECT_FALSE(facade::decodeRecord<ClipsStateSnapshot>("null").has_value());
}

TEST(ClipRecords, AdoptionTakesTheReportShieldingHeldKeys) {
  const auto snap = facade::decodeRecord<ClipSlotSnapshot>(kSlotJson);
  ASSERT_TRUE(snap);
  struct Row {
    std::string state, mode;
    std::set<std::string> editing;
    bool playing;
    ClipPlayMode mode_after;
    double volume;
    std::optional<std::string> name;
  };
  // Only the exact word "idle" means stopped, so "Idle" counts as playing, and "toggleLoop" is not
  // the engine's spelling and ends as one-shot. In the fourth row the edited volume keeps the
  // initial 0.8 against the reported 0.5. In the last row the held name stays empty, while the key
  // for slot 3 does not shield slot 2's volume.
  const std::vector<Row> rows = {
      {"playing", "hold", {}, true, ClipPlayMode::hold, 0.5, "Kick"},
      {"idle", "toggle_loop", {}, false, ClipPlayMode::toggleLoop, 0.5, "Kick"},
      {"Idle", "toggleLoop", {}, true, ClipPlayMode::oneShot, 0.5, "Kick"},
      {"idle", "one_shot", {"clips.2.volume"}, false, ClipPlayMode::oneShot, 0.8, "Kick"},
      {"idle", "one_shot", {"clips.2.name", "clips.3.volume"}, false, ClipPlayMode::oneShot, 0.5, std::nullopt},
  };
  for (const Row& row : rows) {
    ClipSlotSnapshot s = *snap;
    s.state = row.state;
    s.mode = row.mode;
    const ClipSlotState out = adoptSlot(ClipSlotState::initial(2), s, row.editing);
    EXPECT_EQ(out.isPlaying, row.playing) << row.state;
    EXPECT_EQ(out.mode, row.mode_after) << row.mode;
    EXPECT_DOUBLE_EQ(out.volume, row.volume);
    EXPECT_EQ(out.name, row.name);
    EXPECT_DOUBLE_EQ(out.pitchSemitones, -3.0);
    EXPECT_EQ(out.colorIndex, 5);
    EXPECT_EQ(out.index, 2);
    EXPECT_TRUE(out.isLoaded);
  }
}

TEST(ClipRecords, VocabulariesAndColours) {
  EXPECT_EQ(clipQuantizeFromRaw("beat"), ClipQuantize::beat);
  EXPECT_EQ(clipQuantizeFromRaw("BEAT"), std::nullopt);
  EXPECT_EQ(clipQuantizeFromRaw("Beat"), std::nullopt);
  EXPECT_EQ(displayLabel(ClipQuantize::phrase), "PHRASE");
  // The engine writes toggle_loop and the raw form is toggleLoop. Each has its own reader, and the
  // engine's reader refuses the raw spelling.
  EXPECT_EQ(clipPlayModeFromEngine("toggle_loop"), ClipPlayMode::toggleLoop);
  EXPECT_EQ(clipPlayModeFromEngine("toggleLoop"), std::nullopt);
  EXPECT_EQ(clipPlayModeFromRaw("toggleLoop"), ClipPlayMode::toggleLoop);
  EXPECT_EQ(displayLabel(ClipPlayMode::oneShot), "1-SHOT");
  const auto& p = ClipColors::palette();
  // An index wraps around the eight palette entries, negative ones included: 9 - 8 = 1, and -9 +
  // 16 = 7. The plain % operator would give -1 for -9 and could not be used as an index.
  const std::vector<std::pair<std::int64_t, std::size_t>> rows = {{9, 1}, {-9, 7}, {16, 0}, {-1, 7}, {8, 0}};
  for (const auto& [index, entry] : rows) EXPECT_EQ(ClipColors::color(index), p[entry]) << index;
  EXPECT_EQ(p[0], Theme::processCurrent().accent);
  EXPECT_EQ(p[4], QColor::fromRgbF(0.95f, 0.36f, 0.42f));
  // A fresh slot takes its colour from its number in the same way: 11 - 8 = 3.
  EXPECT_EQ(ClipSlotState::initial(11).colorIndex, 3);
}

// ---------------------------------------------------------------------------
// Engine-driven model

class FakeTimers : public NamePushTimers {
 public:
  struct Armed {
    // The absolute time at which the timer fires, on the same scale as now_.
    int due;
    std::function<void()> fire;
  };
  // The clock belongs to the fixture, so it keeps its time when a model and its timers are
  // replaced.
  explicit FakeTimers(int* now) : now_(now) {}
  // There is one timer for each slot. Arming again replaces the entry and starts the wait anew,
  // which is what turns several keystrokes into one send.
  void arm(int slot, int ms, std::function<void()> fire) override { armed_[slot] = {*now_ + ms, std::move(fire)}; }
  void cancel(int slot) override { armed_.erase(slot); }
  // Fires what is due by `now`.
  void advanceTo(int now) {
    *now_ = now;
    for (auto it = armed_.begin(); it != armed_.end();) {
      if (it->second.due <= now) {
        // The callback is moved out and its entry erased before it runs, so a callback that
        // cancels or re-arms its own slot does not destroy the function being executed.
        auto fire = std::move(it->second.fire);
        it = armed_.erase(it);
        fire();
      } else {
        ++it;
      }
    }
  }
  std::size_t armedCount() const { return armed_.size(); }

 private:
  int* now_;
  std::map<int, Armed> armed_;
};

// Runs a model on a real facade down to the fake export table, where each call becomes a line in
// g_calls. Commands run at once on the calling thread, so their lines are there as soon as the
// model's method returns; the answer to a load comes back through the event loop.
class EngineClips : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& table = torvex::test::install_fake_core();
    torvex::test::installClipRecordingOps(table, &see);
    // The stop failure outlives a test, so it is cleared here. The load answer is not reset, and
    // tests that look at the result of a load set their own.
    torvex::test::setClipStopFailure("");
    facade::Environment env;
    env.controlQueue = [](std::function<void()> task) { task(); };
    env.concurrent = [](std::function<void()> task) { task(); };
    env.log = [this](const std::string& line) { logs.push_back(line); };
    engine = std::make_unique<facade::TorvexEngine>(env);
    // The model's log and the facade's log go to the same list, so a test that counts lines counts
    // both.
    setLogSink([this](const std::string& line) { logs.push_back(line); });
    makeModel(false);
    takeCalls();
  }
  void TearDown() override { setLogSink({}); }

  void makeModel(std::optional<bool> debug) {
    // The old model goes first, and its timers with it. From here until the assignment below, fake
    // points to nothing usable.
    model.reset();
    auto timers = std::make_unique<FakeTimers>(&now);
    fake = timers.get();
    // An empty debug leaves the choice to the environment variable; a value overrides it.
    model = std::make_unique<EngineClipsModel>(std::make_shared<FacadeEngineCore>(*engine), nullptr, std::move(timers),
                                               debug);
  }
  void loadAndWait(int slot, const QString& path) {
    model->loadFile(slot, QUrl::fromLocalFile(path));
    QCoreApplication::processEvents();
    // A second pass delivers events that were posted while the first one ran.
    QCoreApplication::processEvents();
  }

  int now = 0;
  FakeTimers* fake = nullptr;
  std::vector<std::string> logs;
  std::unique_ptr<facade::TorvexEngine> engine;
  // Declared last so that it is destroyed first, while the engine it was built on and the clock
  // its timers read still exist.
  std::unique_ptr<EngineClipsModel> model;
};

TEST_F(EngineClips, TypedNamesSendOnceAfterTheLastKey) {
  // The edit mark is what delays the sending; a name set outside an edit goes out at once.
  model->setEditing("clips.0.name", true);
  for (const auto& [at, name] : std::vector<std::pair<int, std::string>>{{0, "K"}, {150, "Ki"}, {300, "Kick"}}) {
    fake->advanceTo(at);
    model->setName(0, name);
  }
  // Each key restarts a wait of 400 ms. The last one came at 300, so the name is due at 700 and
  // not yet at 699, although the pad already shows it.
  fake->advanceTo(699);
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(model->slots()[0].name, "Kick");
  fake->advanceTo(700);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"clip_name 0 Kick"});
  fake->advanceTo(5000);
  EXPECT_TRUE(takeCalls().empty());
}

TEST_F(EngineClips, EndingTheEditSendsAtOnceAndNeverAgain) {
  model->setEditing("clips.3.name", true);
  model->setName(3, std::string("Snare"));
  fake->advanceTo(100);
  // Sends at 100 what was due at 400. The timer must go as well, or the same name would be sent
  // twice.
  model->setEditing("clips.3.name", false);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"clip_name 3 Snare"});
  fake->advanceTo(2000);
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(fake->armedCount(), 0u);
}

TEST_F(EngineClips, AMenuRenameSendsAtOnceAndDropsThePendingName) {
  model->setEditing("clips.1.name", true);
  model->setName(1, std::string("Typed"));
  // A rename of another kind while the field lost its key.
  model->ClipsModel::setEditing("clips.1.name", false);
  // The base class call above clears the edit mark without sending what is pending, so "Typed" is
  // still armed for 400. This rename is outside an edit: it goes out at once and has to cancel
  // that timer, which would otherwise overwrite "Menu".
  model->setName(1, std::string("Menu"));
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"clip_name 1 Menu"});
  EXPECT_FALSE(model->namePushPending(1));
  fake->advanceTo(1000);
  EXPECT_TRUE(takeCalls().empty());
}

TEST_F(EngineClips, AnEmptiedNameSendsNoName) {
  model->setEditing("clips.4.name", true);
  model->setNameText(4, QString());
  EXPECT_EQ(model->slots()[4].name, std::nullopt);
  fake->advanceTo(400);
  // Clearing a name is still a command. It carries an empty text, which is why the line ends in a
  // space.
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"clip_name 4 "});
}

TEST_F(EngineClips, LoadsNameTheirSlotsAfterTheFile) {
  struct Row {
    int slot;
    QString path;
    std::string answer;
    std::optional<std::string> name;
    std::vector<std::string> calls;
  };
  const std::string noName = R"({"index":0,"loaded":true,"volume":0.8,"mode":"one_shot","state":"idle",)"
                             R"("progress":0,"color_index":0,"pitch_semitones":0})";
  const std::string named = R"({"index":0,"loaded":true,"name":"Core","volume":0.8,"mode":"one_shot",)"
                            R"("state":"idle","progress":0,"color_index":0,"pitch_semitones":0})";
  // Only the last extension is cut, so set.tar.gz becomes set.tar. A name taken from the file is
  // also sent to the core, while a clip that the core has named itself causes no clip_name call.
  // The answers all say index 0, yet the result lands on the slot that was asked for, as the rows
  // for 5 and 6 show.
  const std::vector<Row> rows = {
      {0, "/music/Loop 3.aiff", noName, "Loop 3", {"clip_load 0 /music/Loop 3.aiff", "clip_name 0 Loop 3"}},
      {5, "/tmp/set.tar.gz", noName, "set.tar", {"clip_load 5 /tmp/set.tar.gz", "clip_name 5 set.tar"}},
      {6, "/music/x.wav", named, "Core", {"clip_load 6 /music/x.wav"}},
  };
  for (const Row& row : rows) {
    torvex::test::setClipLoadAnswer(row.answer);
    loadAndWait(row.slot, row.path);
    EXPECT_EQ(model->slots()[static_cast<std::size_t>(row.slot)].name, row.name);
    EXPECT_TRUE(model->slots()[static_cast<std::size_t>(row.slot)].isLoaded);
    EXPECT_EQ(takeCalls(), row.calls);
  }
}

TEST_F(EngineClips, AFetchReadBeforeTheCoreHadTheLoadsNameKeepsItOnThePad) {
  // The name argument is a piece of JSON with its own trailing comma, or empty to leave the member
  // out.
  const auto slot0 = [](const std::string& name) {
    return R"({"slots":[{"index":0,"loaded":true,)" + name +
           R"("volume":0.8,"mode":"one_shot","state":"idle","progress":0,"color_index":0,"pitch_semitones":0}]})";
  };
  torvex::test::setClipLoadAnswer(R"({"index":0,"loaded":true,"volume":0.8,"mode":"one_shot","state":"idle",)"
                                  R"("progress":0,"color_index":0,"pitch_semitones":0})");
  loadAndWait(0, "/music/Loop 3.aiff");
  ASSERT_EQ(model->slots()[0].name, "Loop 3");
  // Read before the control queue reached the name.
  model->adopt(readState(slot0("")));
  EXPECT_EQ(model->slots()[0].name, "Loop 3");
  // Once the core has shown it, the core's name stands again, whatever it is.
  model->adopt(readState(slot0(R"("name":"Loop 3",)")));
  model->adopt(readState(slot0(R"("name":"Renamed",)")));
  EXPECT_EQ(model->slots()[0].name, "Renamed");
  // A name the core never shows gives way to the core's after a few fetches.
  model->setName(0, std::string("Lost"));
  // The count starts at 1, so this makes one fetch fewer than kSentNameFetches and the sent name
  // still holds. The next fetch is the one that reaches the limit, and the core's missing name
  // then clears the pad.
  for (int i = 1; i < EngineClipsModel::kSentNameFetches; ++i) model->adopt(readState(slot0("")));
  EXPECT_EQ(model->slots()[0].name, "Lost");
  model->adopt(readState(slot0("")));
  EXPECT_EQ(model->slots()[0].name, std::nullopt);
}

TEST_F(EngineClips, AFailedOrUnreadableLoadShowsItsError) {
  torvex::test::setClipLoadFailure("unsupported file");
  loadAndWait(2, "/music/bad.wav");
  EXPECT_EQ(model->slots()[2].loadError, "unsupported file");
  // Valid JSON that is not a slot. The load itself succeeded, so the slot gets a message of its
  // own and not the core's error. This call also ends the failure set above.
  torvex::test::setClipLoadAnswer("[1,2]");
  loadAndWait(3, "/music/odd.wav");
  EXPECT_EQ(model->slots()[3].loadError, "loaded, but slot readback failed");
  EXPECT_FALSE(model->slots()[3].isPlaying);
}

TEST_F(EngineClips, APendingNameIsFlushedBeforeALoad) {
  model->setEditing("clips.0.name", true);
  model->setName(0, std::string("Mine"));
  torvex::test::setClipLoadAnswer(R"({"index":0,"loaded":true,"name":"Mine","volume":0.8,"mode":"one_shot",)"
                                  R"("state":"idle","progress":0,"color_index":0,"pitch_semitones":0})");
  loadAndWait(0, "/music/k.wav");
  // The name has to go out before the load. Left on its timer, it would be sent up to 400 ms later
  // and rename the new clip. The answer already carries a name, so no third call follows.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"clip_name 0 Mine", "clip_load 0 /music/k.wav"}));
}

TEST_F(EngineClips, EditsShowClampedAndSendAsGiven) {
  model->setVolume(1, 1.4);
  model->setPitch(1, -20);
  model->setBusVolume(2.0);
  model->setColor(1, 9);
  model->setMode(1, ClipPlayMode::hold);
  model->setQuantize(ClipQuantize::bar);
  // The pad shows 1.4 as 1.0, -20 as -12 and a bus of 2 as 1, while the core receives the numbers
  // as given. The colour 9 is kept unclamped on both sides, since the palette lookup wraps it.
  EXPECT_DOUBLE_EQ(model->slots()[1].volume, 1.0);
  EXPECT_DOUBLE_EQ(model->slots()[1].pitchSemitones, -12.0);
  EXPECT_DOUBLE_EQ(model->busVolume(), 1.0);
  EXPECT_EQ(model->slots()[1].colorIndex, 9);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"clip_volume 1 1.4", "clip_pitch 1 -20", "clips_bus 2",
                                                   "clip_color 1 9", "clip_mode 1 hold", "clips_quantize bar"}));
}

TEST_F(EngineClips, LaunchLightsALoadedPadAndStopLogsARefusal) {
  // An empty pad does not light up, but the launch is still sent, hence the two clip_launch lines
  // below.
  model->launch(0);
  EXPECT_FALSE(model->slots()[0].isPlaying);
  // Marks the pad as loaded in the model alone, without a call to the core.
  model->withSlot(0, [](ClipSlotState& s) { s.isLoaded = true; });
  model->launch(0);
  EXPECT_TRUE(model->slots()[0].isPlaying);
  torvex::test::setClipStopFailure("no such clip");
  model->stop(0);
  model->release(0);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"clip_launch 0", "clip_launch 0", "clip_stop 0", "clip_release 0"}));
  ASSERT_EQ(logs.size(), 2u);
  // rfind with position 0 matches only at the start of the line, so this checks the prefix.
  EXPECT_EQ(logs[0].rfind("[TorvexEngine] clipStop: ", 0), 0u) << logs[0];
  EXPECT_NE(logs[0].find("no such clip"), std::string::npos) << logs[0];
  EXPECT_EQ(logs[1].rfind("[TorvexEngine] clipRelease: ", 0), 0u) << logs[1];
  // A refused stop or release leaves the pad lit, as the clip has not been stopped.
  EXPECT_TRUE(model->slots()[0].isPlaying);
}

TEST_F(EngineClips, AdoptionHydratesOnlyWithSlots) {
  model->setEditing("clips.bus", true);
  // Nothing is taken from this report: the bus is being edited, "BEAT" is not a known word, and
  // without a slots member the model does not count as hydrated. An empty slots list, as in the
  // report further down, is enough for that.
  model->adopt(readState(R"({"quantize":"BEAT","bus_gain":0.3})"));
  EXPECT_FALSE(model->hydrated());
  EXPECT_DOUBLE_EQ(model->busVolume(), 1.0);
  EXPECT_EQ(model->quantize(), ClipQuantize::off);
  model->setEditing("clips.bus", false);
  model->adopt(readState(R"({"quantize":"phrase","bus_gain":0.3,"slots":[]})"));
  EXPECT_TRUE(model->hydrated());
  // The gain passes through a float, so the expected value is 0.3f widened to double, which
  // differs from 0.3.
  EXPECT_DOUBLE_EQ(model->busVolume(), static_cast<double>(0.3f));
  EXPECT_EQ(model->quantize(), ClipQuantize::phrase);
  std::string slot16 = kSlotJson;
  // Replaces the nine characters of "index":2. Index 16 is one past the last pad and is skipped,
  // while the valid slot after it in the same list is still adopted.
  slot16.replace(slot16.find("\"index\":2"), 9, "\"index\":16");
  model->adopt(readState(std::string(R"({"slots":[)") + slot16 + "," + kSlotJson + "]}"));
  EXPECT_TRUE(model->slots()[2].isLoaded);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i != 2) {
      EXPECT_FALSE(model->slots()[i].isLoaded) << i;
    }
  }
}

TEST_F(EngineClips, TheAdoptionLogFollowsTheVariable) {
  // Only the exact value 1 turns the log on; other words that suggest yes do not. With the log
  // off, adoptions are not counted either.
  for (const char* value : {"yes", "true", "2"}) {
    qputenv("TORVEX_CLIPS_DEBUG", value);
    makeModel(std::nullopt);
    EXPECT_FALSE(model->debugLog()) << value;
    model->adopt(readState(R"({"slots":[]})"));
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(model->adoptCount(), 0);
  }
  qputenv("TORVEX_CLIPS_DEBUG", "1");
  makeModel(std::nullopt);
  // The variable is read when the model is built, so removing it here does not turn this model's
  // log off.
  qunsetenv("TORVEX_CLIPS_DEBUG");
  ASSERT_TRUE(model->debugLog());
  // Thirty equal reports give two lines, for the first and the thirtieth; those between change
  // nothing in slot 0 and stay silent.
  for (int i = 0; i < 30; ++i) model->adopt(readState(R"({"quantize":"bar","bus_gain":0.5,"slots":[]})"));
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0],
            "[Clips] adopt#1 hydrated=1 quant=bar bus=0.50 playing=0 slot0(loaded=0 name=- mode=oneShot vol=0.80 "
            "state=idle progress=0.000 err=-)");
  EXPECT_EQ(logs[1].rfind("[Clips] adopt#30 ", 0), 0u) << logs[1];
  // A change of slot 0's signature logs at once.
  model->adopt(readState(std::string(R"({"slots":[)") +
                         R"({"index":0,"loaded":true,"name":"100% %s","volume":1,"mode":"toggle_loop",)"
                         R"("state":"playing","progress":0.5,"color_index":0,"pitch_semitones":0}]})"));
  // This line comes at adoption 31, well before another thirty. The name contains percent signs to
  // show that it is written as text and not used as a format. The report has no quantize or
  // bus_gain, so bar and 0.50 are carried over.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2],
            "[Clips] adopt#31 hydrated=1 quant=bar bus=0.50 playing=1 slot0(loaded=1 name=100% %s mode=toggleLoop "
            "vol=1.00 state=playing progress=0.500 err=-)");
}

TEST_F(EngineClips, ALoadAnsweredAfterTheModelDiedTouchesNothing) {
  // Keeps the queued commands instead of running them, so the load can be carried out after the
  // model is gone.
  std::vector<std::function<void()>> held;
  facade::Environment env;
  env.controlQueue = [&held](std::function<void()> task) { held.push_back(std::move(task)); };
  env.concurrent = [](std::function<void()> task) { task(); };
  env.log = [](const std::string&) {};
  facade::TorvexEngine slow(env);
  auto m = std::make_unique<EngineClipsModel>(std::make_shared<FacadeEngineCore>(slow), nullptr);
  m->loadFile(0, QUrl::fromLocalFile("/music/a.wav"));
  m.reset();
  for (auto& task : held) task();
  QCoreApplication::processEvents();
  // The load still reaches the core, since it was queued before the model died. No clip_name
  // follows, because nobody is left to take the answer.
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"clip_load 0 /music/a.wav"});
}

// ---------------------------------------------------------------------------
// Offline model

class MockClips : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  // The model reads the time through this function and the tests call tick() themselves, so they
  // do not wait for the real timer.
  MockClips() : model(nullptr, [this] { return t; }) {}
  void step(double seconds) {
    // The cast cuts the step to whole clock ticks, so a thirtieth of a second comes out slightly
    // short.
    t += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    model.tick();
  }
  Clock::time_point t = Clock::time_point{} + std::chrono::hours(1);
  MockClipsModel model;
};

TEST_F(MockClips, AOneShotPlaysFourSecondsThenTheTimerStops) {
  model.loadFile(0, QUrl::fromLocalFile("/music/Kick 01.wav"));
  EXPECT_EQ(model.slots()[0].name, "Kick 01");
  model.launch(0);
  EXPECT_TRUE(model.tickerRunning());
  int ticks = 0;
  // The limit of 200 ends the loop if the clip does not stop. Four seconds at 30 steps a second
  // make 120 ticks; the accepted range allows one either way, for the shortened steps.
  while (model.slots()[0].isPlaying && ticks < 200) {
    step(1.0 / 30.0);
    ++ticks;
  }
  EXPECT_GE(ticks, 119);
  EXPECT_LE(ticks, 121);
  EXPECT_DOUBLE_EQ(model.slots()[0].progress, 0.0);
  EXPECT_FALSE(model.tickerRunning());
}

TEST_F(MockClips, ALoopWrapsAndAStallEndsAOneShot) {
  model.loadFile(0, QUrl::fromLocalFile("/a.wav"));
  model.loadFile(1, QUrl::fromLocalFile("/b.wav"));
  model.setMode(1, ClipPlayMode::toggleLoop);
  model.launch(1);
  model.withSlot(1, [](ClipSlotState& s) { s.progress = 0.995; });
  step(1.0 / 30.0);
  // A thirtieth of a second is 1/120 of a four-second clip, so 0.995 + 0.00833 passes 1 and wraps
  // to about 0.00333. A loop keeps what is left over and does not start again at zero.
  EXPECT_NEAR(model.slots()[1].progress, 0.995 + 1.0 / 120.0 - 1.0, 1e-6);
  EXPECT_TRUE(model.slots()[1].isPlaying);
  model.launch(0);
  model.withSlot(1, [](ClipSlotState& s) { s.progress = 0.0; });
  // One long step stands for a stall. Ten seconds are 2.5 passes of four seconds: the loop ends up
  // at 0.5, and the one-shot is over.
  step(10.0);
  EXPECT_FALSE(model.slots()[0].isPlaying);
  EXPECT_NEAR(model.slots()[1].progress, 0.5, 1e-6);
  EXPECT_TRUE(model.tickerRunning());
  // Launching a toggle loop that plays stops it. It was the last clip playing, so the ticker stops
  // too.
  model.launch(1);
  EXPECT_FALSE(model.slots()[1].isPlaying);
  EXPECT_FALSE(model.tickerRunning());
}

TEST_F(MockClips, RelaunchRestartsHoldStopsOnReleaseAndEmptyPadsDoNothing) {
  model.launch(3);
  EXPECT_FALSE(model.tickerRunning());
  model.loadFile(3, QUrl::fromLocalFile("/c.wav"));
  model.launch(3);
  step(1.0);
  EXPECT_NEAR(model.slots()[3].progress, 0.25, 1e-6);
  // A one-shot launched again while it plays goes back from 0.25 to the start.
  model.launch(3);
  EXPECT_DOUBLE_EQ(model.slots()[3].progress, 0.0);
  // The mode changes while the clip plays, and the release then follows the new mode.
  model.setMode(3, ClipPlayMode::hold);
  model.release(3);
  EXPECT_FALSE(model.slots()[3].isPlaying);
  EXPECT_FALSE(model.tickerRunning());
  model.setColor(3, 6);
  // Clearing removes the clip and its duration and puts the mode back to one-shot, but leaves the
  // chosen colour.
  model.clear(3);
  EXPECT_FALSE(model.slots()[3].isLoaded);
  EXPECT_EQ(model.slots()[3].colorIndex, 6);
  EXPECT_EQ(model.slots()[3].mode, ClipPlayMode::oneShot);
  EXPECT_EQ(model.durationBySlot().count(3), 0u);
  model.loadFile(20, QUrl::fromLocalFile("/d.wav"));
  EXPECT_DOUBLE_EQ(model.durationBySlot().at(20), 4.0);
}

}  // namespace
}  // namespace torvex::models
