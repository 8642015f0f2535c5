// The views over an unstarted application model, drawn on the run's X
// server with Mesa's OpenGL, found by objectName and saved as PNGs in
// build/screenshots/.

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "Torvex_DJ/support/gui_test_support.h"
#include "shell/size_guard.h"
#include "shell/theme.h"
#include "support/build_files.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace views_test {

namespace fs = std::filesystem;

using test::textsOf;

// Draws the main window, or one view by itself, from a JSON description of the application's state
// and checks what stands on it. A view test builds that JSON and its Options, hands both to shoot,
// as a rule saves the picture first, and requires r.ok before it reads the result. textsOf turns
// the result into a map from objectName to text: at() demands that an item is there, because it
// throws on a missing name, while count() asks whether it is. A few tests read colours from the
// image's pixels or the window's size instead. One test draws nothing and checks how a command
// line becomes Options.
void save(const Result& r, const std::string& name) { test::saveShot(r, name); }

// Options left at their defaults give the main window, which is why tests that pass none can read
// its header.
Result shoot(const std::string& stateJson, Options options = {}) { return test::shootState(stateJson, options); }

TEST(Views, TheDefaultMainWindowOfAHeadlessStartShowsTheWarnDotAndAbi0) {
  const Result r = shoot("{}");
  save(r, "view_default_headless");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  EXPECT_EQ(texts.at("header.abiText"), "ABI 0");
  // The dash stands where the state has no value to show; the same text is expected for the deck
  // title and the sampler's count below.
  EXPECT_EQ(texts.at("header.deviceName"), "\u2014");
  EXPECT_EQ(texts.at("header.deckCount.text"), "2 DECKS");
  EXPECT_EQ(texts.at("deckA.title"), "\u2014");
  // Absence is asked with count, since at() would throw for a name that was not drawn.
  EXPECT_EQ(texts.count("deckC.letter"), 0u) << "two decks by default";
  EXPECT_EQ(texts.at("sampler.playingText"), "\u2014");
}

TEST(Views, FourDecksShowDecksCAndDWithTheSamplerAcrossTheWidth) {
  // The position is in frames at 48000 a second, so 2880000 frames are 60 s and deck C's time
  // reads 1:00. The preference is what brings in decks C and D.
  const Result r = shoot(R"({"prefs": {"ui.showFourDecks": true}, "running": true, "abiVersion": 1,
    "deckC": {"title": "Third", "snapshot": {"deck": "c", "playing": true, "position_frames": 2880000,
      "sync_enabled": false, "keylock_enabled": false, "track_path": "/m/Third.wav"}}})");
  save(r, "view_four_decks");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  EXPECT_EQ(texts.at("header.deckCount.text"), "4 DECKS");
  EXPECT_EQ(texts.at("deckC.letter"), "C");
  EXPECT_EQ(texts.at("deckD.letter"), "D");
  EXPECT_EQ(texts.at("deckC.title"), "Third");
  EXPECT_EQ(texts.at("deckC.primaryTimeText"), "1:00");
  EXPECT_EQ(texts.count("deckC.scratch.baby"), 0u) << "decks C and D are compact";
  // Deck A still has the pad, so the zero for deck C above means a compact deck and not a changed
  // objectName.
  EXPECT_EQ(texts.count("deckA.scratch.baby"), 1u);
  EXPECT_EQ(texts.at("header.abiText"), "ABI 1");
}

TEST(Views, TheJadeThemeColoursTheWindow) {
  const Result r = shoot(R"({"prefs": {"ui.theme": "jade"}})");
  save(r, "view_jade");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // A point 2 pixels in from the right edge and 100 below the middle, where the bare window
  // background is expected. A layout that draws something there breaks the exact colour comparison
  // below.
  const QColor corner = r.image.pixelColor(r.image.width() - 2, r.image.height() / 2 + 100);
  EXPECT_EQ(corner.rgb(), models::ThemePalette::jade().bg.rgb()) << corner.name().toStdString();
}

TEST(Views, PrepShowsThePrepScreenAndHidesTheDecks) {
  Options options;
  // The click is made before the picture and the texts are taken, so both show the window after
  // the mode change.
  options.click = "header.mode.PREP";
  const Result r = shoot("{}", options);
  save(r, "view_prep");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  EXPECT_EQ(texts.count("prep.section.dashboard"), 1u) << "the workspace opens on its dashboard";
  EXPECT_EQ(texts.count("dashboard.keyField.placeholder"), 1u);
  // Deck and library items must be gone from the texts, not just covered by the prep screen.
  EXPECT_EQ(texts.count("deckA.letter"), 0u);
  EXPECT_EQ(texts.count("library.name"), 0u);
  EXPECT_EQ(texts.at("header.abiText"), "ABI 0") << "the header stays";
}

// Set to its design size of 1440 x 920, made to fit the run's screen.
TEST(Views, AMainWindowShownAt900x700IsSetToItsDesignSizeFittedToTheScreen) {
  Options options;
  // Smaller than the design size in both directions, so a window that kept the requested size
  // would fail the checks below.
  options.size = QSize(900, 700);
  const Result r = shoot("{}", options);
  save(r, "view_size_guard");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  // boundedTo takes the smaller value of each dimension by itself: with 1280 x 1024 available,
  // 1440 x 920 becomes 1280 x 920.
  EXPECT_EQ(r.windowSize, app::MainWindowSizeGuard::designSize.boundedTo(screen));
  // These floors also ask something of the run's screen: with less than 1100 x 720 available, the
  // bounded size falls below them and the test fails.
  EXPECT_GE(r.windowSize.width(), 1100);
  EXPECT_GE(r.windowSize.height(), 720);
}

// With steps, each --wait runs where it stands, before the texts after it;
// the view settles for the default time before the first step.
TEST(ViewShotOptions, EachWaitRunsBeforeTheTextsThatFollowIt) {
  // Covers both spellings of a value, "--wait 5000" and "--wait=700", and a pick whose argument is
  // empty. The order matters here, as the result must list the steps in the same order.
  const QStringList arguments = {"torvex-view-shot", "--pick",     "",        "--texts",    "--wait", "5000",
                                 "--texts",          "--wait=700", "--click", "deckA.play", "--out",  "shot.png"};
  QCommandLineParser parser;
  declareOptions(parser);
  ASSERT_TRUE(parser.parse(arguments)) << parser.errorText().toStdString();
  // The raw arguments go in beside the parser, whose values() groups values by option and does not
  // tell how different options were interleaved.
  const Options options = optionsFrom(parser, arguments);
  // Neither 5000 nor 700 may end up here: both belong to steps, so the settling wait keeps its
  // default.
  EXPECT_EQ(options.waitMs, Options{}.waitMs) << "the settling wait before the first texts";
  std::vector<std::pair<Step::Kind, QString>> steps;
  // Pairs of kind and argument can be compared as whole vectors, so one check covers the order,
  // the kinds and the arguments.
  for (const Step& step : options.steps) steps.emplace_back(step.kind, step.argument);
  // Six steps come from the command line; --out names the file and adds none. A wait keeps its
  // milliseconds as text.
  const std::vector<std::pair<Step::Kind, QString>> expected = {
      {Step::Kind::pick, ""},  {Step::Kind::texts, ""},   {Step::Kind::wait, "5000"},
      {Step::Kind::texts, ""}, {Step::Kind::wait, "700"}, {Step::Kind::click, "deckA.play"}};
  EXPECT_EQ(steps, expected);

  // Without steps the one wait is the settling wait before the one grab.
  const QStringList plain = {"torvex-view-shot", "--wait", "900", "--texts", "--out", "shot.png"};
  QCommandLineParser plainParser;
  declareOptions(plainParser);
  // A single --texts does not make a list of steps, so the same --wait that was a step above sets
  // waitMs here.
  ASSERT_TRUE(plainParser.parse(plain));
  const Options once = optionsFrom(plainParser, plain);
  EXPECT_EQ(once.waitMs, 900);
  EXPECT_TRUE(once.steps.empty());
}

TEST(Views, ADeckViewAloneShowsItsDeck) {
  Options options;
  // view picks the view by name and side the deck it shows, so the state has to fill deckB for
  // side "b".
  options.view = "DeckView";
  options.side = "b";
  const Result r = shoot(R"({"deckB": {"title": "Solo"}})", options);
  save(r, "view_deck_b");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(textsOf(r).at("deckB.title"), "Solo");
}

// A core waveform answer for a track of `seconds` at `bpm`: 2000 peaks
// that swell on every beat.
std::string waveformJson(double seconds, double bpm) {
  // The frame count is derived from the length: 300 s gives 300 * 48000 = 14400000 frames, the
  // same number playingDeckA states as its track length. bpm must not be zero, as the beat length
  // divides by it.
  std::ostringstream o;
  // The cast makes the stream write a whole number; as a double, 14400000 would come out as
  // 1.44e+07.
  o << R"({"sample_rate": 48000, "frames": )" << static_cast<long long>(seconds * 48000) << R"(, "bpm": )" << bpm
    << R"(, "first_beat_offset_seconds": 0, "bins": [)";
  // Seconds per beat: 0.5 at 120 BPM.
  const double beat = 60.0 / bpm;
  for (int i = 0; i < 2000; ++i) {
    // The start time of peak i. Over 300 s the peaks are 0.15 s apart, a little more than three to
    // a beat at 120 BPM.
    const double t = seconds * i / 2000.0;
    // How far into its beat the peak lies, from 0 on the beat up to just under 1.
    const double phase = std::fmod(t, beat) / beat;
    // On a beat the exponential is 1 and decays to about 0.007 by the next. The sine moves the
    // height slowly between half and full, over roughly 126 s, so peaks on a beat reach 0.575 to
    // 0.9 and the values between beats sink towards 0.25.
    const double v = 0.25 + 0.65 * std::exp(-phase * 5.0) * (0.75 + 0.25 * std::sin(t * 0.05));
    // The comma goes before each value but the first, which keeps the array valid JSON.
    o << (i == 0 ? "" : ",") << v;
  }
  o << "]}";
  return o.str();
}

// Deck A playing at 30 s of a 300 s track at 120 BPM with cue 1, a 4-beat
// loop, stems (drums killed) and the key badge.
std::string playingDeckA() {
  // The numbers have to agree with each other: 1440000 frames at 48000 a second are 30 s, 14400000
  // are 300 s, and four beats of 0.5 s make the loop run from 30 to 32 s. The text stops after the
  // waveform key; the generated object is appended, and the last two braces close deckA and the
  // state.
  return R"({"deckA": {"title": "Click Track 120", "artist": "Torvex Test", "bpm": 120, "key": "A minor",
    "camelot": {"camelot": "8A", "color": "#5C9EFA"},
    "snapshot": {"deck": "a", "playing": true, "position_frames": 1440000, "track_length_frames": 14400000,
      "sync_enabled": false, "keylock_enabled": false, "track_path": "/m/click.wav"},
    "loop": {"enabled": true, "beats": 4, "start_s": 30.0, "end_s": 32.0},
    "motion": {"effective_rate": 1.0, "stretch_ratio": 1.0, "keylock": false, "sync_enabled": false,
      "step": 1.0, "audible_rate": 1.0},
    "hotCues": {"1": 12.5},
    "hasStems": true, "stemsEnabled": true, "stemGains": [1.0, 0.6, 0.8, 0.3],
    "stemKills": [false, true, false, false],
    "waveform": )" +
         waveformJson(300, 120) + "}}";
}

Options deckOptions(const char* side) {
  Options options;
  options.view = "DeckView";
  options.side = side;
  // A fixed size keeps the deck pictures comparable from run to run.
  options.size = QSize(480, 560);
  return options;
}

Options shotOptions(const char* file, const char* side = "a") {
  Options options;
  // Here view is the path of a QML file in the shots directory instead of a view's name; size
  // stays at its default.
  options.view = QString(torvex::test::build_file(TORVEX_TEST_SHOTS_DIR)) + "/" + file;
  options.side = side;
  return options;
}

TEST(DeckViews, DeckAPlayingShowsItsTempoTimesCueLoopStemsAndBadge) {
  const Result r = shoot(playingDeckA(), deckOptions("a"));
  save(r, "deck_a_playing");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  EXPECT_EQ(texts.at("deckA.title"), "Click Track 120");
  EXPECT_EQ(texts.at("deckA.artist"), "Torvex Test");
  // The source tempo times the audible rate: 120 * 1.0.
  EXPECT_EQ(texts.at("deckA.bpmText"), "120.0");
  EXPECT_EQ(texts.at("deckA.bpmSubText"), "BPM");
  EXPECT_EQ(texts.at("deckA.primaryTimeText"), "0:30");
  // 300 s less the 30 s played leaves 270 s. The sign is U+2212, the true minus, so an ASCII
  // hyphen would not match.
  EXPECT_EQ(texts.at("deckA.secondaryTimeText"), "\u22124:30");
  EXPECT_EQ(texts.at("deckA.keyBadge.text"), "8A");
  // Stem 1 is the one killed in the state; its label has to stay readable all the same.
  EXPECT_EQ(texts.at("deckA.stem1.label"), "DRM");
  EXPECT_EQ(texts.at("deckA.stems.text"), "STEMS");
  EXPECT_EQ(texts.at("deckA.pitchLabel"), "+0.0%");
  EXPECT_EQ(texts.at("deckA.scratch.transformer"), "TRANSFORMER");
  EXPECT_EQ(texts.at("deckA.loop4"), "4");
}

TEST(DeckViews, AnEmptyDeckShowsDashesZeroTimesAndNoBadgeOrStems) {
  const Result r = shoot("{}", deckOptions("b"));
  save(r, "deck_b_empty");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  EXPECT_EQ(texts.at("deckB.title"), "\u2014");
  EXPECT_EQ(texts.at("deckB.artist"), "\u2014");
  EXPECT_EQ(texts.at("deckB.bpmText"), "\u2014");
  EXPECT_EQ(texts.at("deckB.bpmSubText"), "BPM");
  EXPECT_EQ(texts.at("deckB.primaryTimeText"), "0:00");
  // With no track both times are zero, yet the remaining time keeps its minus sign.
  EXPECT_EQ(texts.at("deckB.secondaryTimeText"), "\u22120:00");
  EXPECT_EQ(texts.count("deckB.keyBadge.text"), 0u);
  // Without stems the whole control is absent, where playingDeckA shows it with the text STEMS.
  EXPECT_EQ(texts.count("deckB.stems.text"), 0u);
}

TEST(DeckViews, APitchedDeckShowsTheHeardTempoOverTheSource) {
  // The heard tempo is 128 * 1.05 = 134.4. The track is 480000 frames, or 10 s, and stands at 0,
  // so 10 s remain. The preference swaps the two times, putting the remaining one first.
  const Result r = shoot(R"({"deckA": {"title": "Pitched", "bpm": 128,
    "snapshot": {"deck": "a", "playing": false, "position_frames": 0, "track_length_frames": 480000,
      "sync_enabled": false, "keylock_enabled": false, "track_path": "/m/p.wav"},
    "motion": {"effective_rate": 1.05, "stretch_ratio": 1.05, "keylock": false, "sync_enabled": false,
      "step": 1.05, "audible_rate": 1.05}}, "prefs": {"ui.timeShowsRemaining": true}})",
                         deckOptions("a"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  EXPECT_EQ(texts.at("deckA.bpmText"), "134.4");
  // Once the heard tempo differs from the source, the line that otherwise reads BPM gives the
  // source tempo.
  EXPECT_EQ(texts.at("deckA.bpmSubText"), "SRC 128.0");
  EXPECT_EQ(texts.at("deckA.primaryTimeText"), "\u22120:10") << "remaining first";
  EXPECT_EQ(texts.at("deckA.secondaryTimeText"), "0:00");
}

TEST(DeckViews, ACompactDeckCHasNoPitchRowScratchPadsOrPopout) {
  const Result r = shoot(R"({"deckC": {"title": "Third Deck", "artist": "Compact",
    "snapshot": {"deck": "c", "playing": true, "position_frames": 2880000, "track_length_frames": 9600000,
      "sync_enabled": false, "keylock_enabled": false, "track_path": "/m/Third.wav"}}})",
                         shotOptions("CompactDeck.qml", "c"));
  save(r, "deck_c_compact");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  EXPECT_EQ(texts.at("deckC.title"), "Third Deck");
  EXPECT_EQ(texts.at("deckC.primaryTimeText"), "1:00");
  EXPECT_EQ(texts.count("deckC.pitchLabel"), 0u);
  EXPECT_EQ(texts.count("deckC.scratch.baby"), 0u);
  // A loop button that compact decks do keep, which shows that the controls were drawn and the two
  // zeros above mean something.
  EXPECT_EQ(texts.count("deckC.loop8"), 1u);
}

TEST(DeckViews, KnobFaces) {
  // Two readouts are checked as text; how the faces look is left to the saved picture.
  const Result r = shoot("{}", shotOptions("KnobGallery.qml"));
  save(r, "knob_faces");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  EXPECT_EQ(texts.at("knob1.readout"), "20%");
  EXPECT_EQ(texts.at("knob3.readout"), "100%");
}

TEST(DeckViews, TheDetailWaveformAt120Bpm) {
  const Result r = shoot(playingDeckA(), shotOptions("WaveformDetail.qml"));
  save(r, "waveform_detail_120bpm");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The playhead: a white column in the middle of the detail strip.
  const QColor mid = r.image.pixelColor(10 + 300, 10 + 2);
  // Lightness runs from 0 to 255. The threshold asks for nearly white and leaves room for blending
  // at the edge of the column.
  EXPECT_GT(mid.lightness(), 200) << mid.name().toStdString();
}

TEST(DeckViews, PlattersAt0And90Degrees) {
  const Result r = shoot("{}", shotOptions("PlatterGallery.qml"));
  save(r, "platters_0_90");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The position stripe: towards 12 o'clock on the first, 3 o'clock on the second.
  const auto light = [&](int x, int y) { return r.image.pixelColor(x, y).lightness(); };
  // Both points are the same spot on the two platters, which lie 136 pixels apart: 36 above the
  // centres at (72, 70) and (208, 70). Comparing the platters with each other, by a margin of 40,
  // needs no fixed colour for the stripe.
  EXPECT_GT(light(72, 34), light(208, 34) + 40);
  // The same comparison 36 pixels to the right of each centre, where the second platter has to be
  // the lighter one.
  EXPECT_GT(light(208 + 36, 70), light(72 + 36, 70) + 40);
}

// The sampler with bank A expanded: slot 0 plays at half its clip, slot 1
// failed to load, slot 2 is empty; slot 9 plays in bank B.
std::string samplerState(bool expanded) {
  // The flag changes just the preference; the clips are the same either way. Slots are given by
  // index and may be left out: 2 is missing, and its pad is then drawn as empty.
  return std::string(R"({"prefs": {"sampler.expanded": )") + (expanded ? "true" : "false") +
         R"(}, "clips": {"quantize": "beat", "bus_gain": 0.8, "slots": [
    {"index":0,"loaded":true,"name":"Kick 01","volume":0.8,"mode":"one_shot","state":"playing","progress":0.5,
     "color_index":0,"pitch_semitones":0},
    {"index":1,"loaded":false,"volume":0.8,"mode":"one_shot","state":"idle","progress":0,"color_index":1,
     "pitch_semitones":0,"load_error":"unsupported audio format"},
    {"index":3,"loaded":true,"name":"Vox Loop","volume":0.6,"mode":"toggle_loop","state":"idle","progress":0,
     "color_index":3,"pitch_semitones":-3.5},
    {"index":4,"loaded":true,"volume":0.8,"mode":"hold","state":"idle","progress":0,"color_index":4,
     "pitch_semitones":0},
    {"index":9,"loaded":true,"name":"Horn","volume":0.8,"mode":"one_shot","state":"playing","progress":0.2,
     "color_index":1,"pitch_semitones":0}]}})";
}

Options samplerOptions(int width, int height) {
  Options options;
  options.view = "SamplerPanelView";
  options.size = QSize(width, height);
  return options;
}

TEST(SamplerViews, BankAExpandedWithAPlayingAFailedAndAnEmptyPad) {
  const Result r = shoot(samplerState(true), samplerOptions(760, 122));
  save(r, "sampler_expanded");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  // Counts slots 0 and 9, so a clip playing in the bank that is not shown is included.
  EXPECT_EQ(texts.at("sampler.playingText"), "2");
  EXPECT_EQ(texts.at("pad0.name"), "Kick 01");
  // A slot that failed to load offers the same prompt as the empty slot 2.
  EXPECT_EQ(texts.at("pad1.name"), "Load\u2026");
  EXPECT_EQ(texts.at("pad2.name"), "Load\u2026");
  // Slot 4 is loaded but has no name, so the pad makes one from its index plus one.
  EXPECT_EQ(texts.at("pad4.name"), "Clip 5");
  EXPECT_EQ(texts.count("pad8.name"), 0u);
}

TEST(SamplerViews, TheCollapsedPanelShowsOnlyItsHeader) {
  const Result r = shoot(samplerState(false), samplerOptions(760, 50));
  save(r, "sampler_collapsed");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  // The count belongs to the header and must survive collapsing, while the pads go.
  EXPECT_EQ(texts.at("sampler.playingText"), "2");
  EXPECT_EQ(texts.count("pad0.name"), 0u);
}

TEST(SamplerViews, TheInspectorOpensBelowItsPad) {
  Options options = samplerOptions(760, 440);
  // Opens the inspector for the slot with index 1; the panel is 440 high here, against 122 for the
  // pads alone, to give it room.
  options.slot = 1;
  const Result r = shoot(samplerState(true), options);
  save(r, "sampler_inspector");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  // The title gives both countings: slot 2 for people, counted from one, and index 1 for agents,
  // counted from zero.
  EXPECT_EQ(texts.at("inspector.title"), "Slot 2 \u00b7 agent index 1");
}

TEST(SamplerViews, TheMainWindowShowsTheExpandedSamplerUnderTheDecks) {
  const Result r = shoot(samplerState(true));
  save(r, "sampler_main_two_decks");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  EXPECT_EQ(texts.at("sampler.playingText"), "2");
  // Slot 3 is idle; its name shows that the main window draws the real pads and not a placeholder.
  EXPECT_EQ(texts.at("pad3.name"), "Vox Loop");
  EXPECT_EQ(texts.count("placeholder.sampler.title"), 0u);
}

// ---- the mixer ----

Options mixerOptions() {
  Options options;
  options.view = "MixerView";
  // The mixer is not tied to one deck, so the side is left empty.
  options.side = "";
  options.size = QSize(460, 720);
  return options;
}

TEST(MixerViews, TheLimiterReducingAndStripAWithLowKilledAndItsMeterAtHalf) {
  const Result r = shoot(R"({"mixer": {"a": {"lowKill": true}},
    "vu": {"deckAPeak": 0.5, "masterPeak": 0.5, "limiterGainReductionDB": 2.34}})",
                         mixerOptions());
  save(r, "mixer_limiter_strip_a");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  // The reduction of 2.34 is given with one decimal and a U+2212 minus sign.
  EXPECT_EQ(texts.at("mixer.limiterText"), "LIMIT \u22122.3 dB");
  EXPECT_EQ(texts.at("mixer.volumeText"), "85");
  // Killing the low band leaves its knob alone: the readout stays at +0.
  EXPECT_EQ(texts.at("chA.eq.low.readout"), "+0");
  EXPECT_EQ(texts.at("fx.filter.readout"), "OFF");
}

TEST(MixerViews, TheRackWithTheDelayOn) {
  const Result r = shoot(R"({"mixer": {"delayEnabled": true, "delayTimeMs": 44.72}})", mixerOptions());
  save(r, "mixer_rack_delay_on");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  // 44.72 ms is rounded to whole milliseconds, not cut to 44.
  EXPECT_EQ(texts.at("fx.dly.time.readout"), "45ms");
  // The state has no meter values, so no reduction is going on and the text names the limiter's
  // ceiling instead.
  EXPECT_EQ(texts.at("mixer.limiterText"), "\u22121 dBFS SAMPLE PEAK");
}

TEST(MixerViews, TheRackAllOff) {
  const Result r = shoot("{}", mixerOptions());
  save(r, "mixer_rack_all_off");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto texts = textsOf(r);
  // Switched-off effects still show their settings; these readouts are defaults, as the state is
  // empty.
  EXPECT_EQ(texts.at("fx.rev.mix.readout"), "20%");
  EXPECT_EQ(texts.at("fx.roll.size.readout"), "250ms");
  EXPECT_EQ(texts.at("fx.gate.rate.readout"), "4.0Hz");
  EXPECT_EQ(texts.at("mixer.cueMix.readout"), "100% MIX");
}

TEST(MixerViews, TheRackClosedShowsItsHeaderOnly) {
  Options options = mixerOptions();
  // The rack is open to begin with, as the tests above read its knobs without a click, so one
  // click on the header closes it.
  options.click = "fx.header";
  const Result r = shoot("{}", options);
  save(r, "mixer_rack_closed");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(textsOf(r).count("fx.rev.mix.readout"), 0u);
}

}  // namespace views_test
}  // namespace torvex::viewshot
