/*
 * Checks the export from track list to written file, using a panel that answers from a script and
 * a collector for error lines. The plain functions come first: format names and keys, playlist
 * text and file name cleaning. The runs then follow one path: an empty list is refused before the
 * panel, a cancelled panel ends quietly, M3U8 is written directly, and the other formats tested go
 * to the core with library ids. Playlist errors arrive during the call, while core errors are
 * queued from a background thread and need drainExports() first. The test that needs an
 * uninitialised core must run before the one that initialises it.
 */
#include "prep/prep_export.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "torvex_dj_ops.h"

namespace torvex::models {
namespace {

namespace fs = std::filesystem;
using namespace PrepExport;

PrepTrack prepTrack(std::optional<std::int64_t> id, std::string artist, std::string title, double duration,
                    std::string path) {
  PrepTrack t;
  t.trackId = id;
  t.artist = std::move(artist);
  t.title = std::move(title);
  t.duration = duration;
  t.path = std::move(path);
  return t;
}

// A save panel that answers as scripted and remembers what it was asked.
class ScriptedPanel : public SavePanel {
 public:
  // An answer of nullopt plays the user cancelling the panel.
  explicit ScriptedPanel(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  // Each request is stored before the answer is returned, so a test can tell a panel that was
  // never shown from one that was cancelled.
  std::optional<std::string> run(const Request& request) override {
    requests.push_back(request);
    return answer_;
  }
  std::vector<Request> requests;

 private:
  std::optional<std::string> answer_;
};

// The callback keeps a pointer to this object, so the object must outlive any queued message;
// tests that reach the core drain the exports before it leaves scope. Each delivery also checks
// that it happens on the application's thread.
struct Lines {
  std::vector<std::string> lines;
  ErrorCallback callback() {
    return [this](const std::string& line) {
      EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
      lines.push_back(line);
    };
  }
};

// The background export ends and its message, if any, is delivered.
void drainExports() {
  // Waiting comes first so that a worker's message is already queued when the events are
  // processed. Swapping the two calls could leave the message undelivered.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
}

TEST(PrepExportFormat, TitlesSuffixesAndKeysInMenuOrder) {
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> expected = {
      {"Rekordbox XML\u2026", ".xml", "rekordbox"},
      {"Serato Crate\u2026", ".crate", "serato"},
      {"Traktor NML\u2026", ".nml", "traktor"},
      {"Engine DJ Library\u2026", " Engine Library", "engine_dj"},
      {"M3U8 Playlist\u2026", ".m3u8", std::nullopt}};
  // This has to stop the test on a mismatch, because the loop below indexes allFormats() by the
  // expected size.
  ASSERT_EQ(allFormats().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Format f = allFormats()[i];
    EXPECT_EQ(title(f), std::get<0>(expected[i]));
    EXPECT_EQ(suffix(f), std::get<1>(expected[i]));
    const auto key = coreKey(f);
    // The key is copied into an optional string so that it compares with the table. M3U8 has no
    // key, as that format does not go through the core.
    EXPECT_EQ(key ? std::optional<std::string>(std::string(*key)) : std::nullopt, std::get<2>(expected[i]));
    EXPECT_EQ(fromTitle(title(f)), f);
  }
  // Titles end in the single ellipsis character, so three plain dots match no format.
  EXPECT_EQ(fromTitle("Rekordbox XML..."), std::nullopt);
}

TEST(PrepExportM3u8, OneEntryPerTrackWithRoundedSeconds) {
  // Seconds are rounded, so 241.6 gives 242, 241.4 gives 241 and 0.5 gives 1, while NaN and
  // negative durations become 0. An empty artist drops the " - " separator too, and a comma in a
  // title is written unchanged.
  const std::vector<PrepTrack> tracks = {
      prepTrack(1, "A", "T", 241.6, "P"),          prepTrack(std::nullopt, "", "Only, title", 241.4, "/x y.mp3"),
      prepTrack(3, "B", "N", std::nan(""), "/n"), prepTrack(4, "C", "Neg", -2.0, "/neg"),
      prepTrack(5, "D", "Half", 0.5, "C:\\w.mp3")};
  EXPECT_EQ(m3u8(tracks),
            "#EXTM3U\n#EXTINF:242,A - T\nP\n#EXTINF:241,Only, title\n/x y.mp3\n#EXTINF:0,B - N\n/n\n"
            "#EXTINF:0,C - Neg\n/neg\n#EXTINF:1,D - Half\nC:\\w.mp3\n");
  EXPECT_EQ(m3u8({}), "#EXTM3U\n");
}

TEST(PrepExportSanitize, FileNames) {
  // Each forbidden character becomes its own dash, so "//" gives "--". Spaces, tabs and Unicode
  // spaces are trimmed at both ends but newlines are kept, and a name with nothing left becomes
  // "export".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AC/DC: Live", "AC-DC- Live"},   {"   ", "export"},           {"/", "-"},
      {"a\\b?c%d*e|f\"g<h>i", "a-b-c-d-e-f-g-h-i"}, {"//", "--"},  {"\t x \t", "x"},
      {"\u00A0\u3000name\u2009", "name"}, {"\nname\n", "\nname\n"}, {"", "export"},
      {"Caf\u00E9", "Caf\u00E9"}};
  for (const auto& [name, file] : cases) EXPECT_EQ(sanitizeFile(name), file) << name;
}

TEST(PrepExportRun, AnEmptyListReportsAndShowsNoPanel) {
  // The empty check comes before the panel and before any split by format, so every format gives
  // the same single line.
  for (const Format f : allFormats()) {
    ScriptedPanel panel("/tmp/never");
    Lines errors;
    run(f, {}, "x", errors.callback(), panel);
    EXPECT_EQ(errors.lines, std::vector<std::string>{"export: nothing to export"});
    EXPECT_TRUE(panel.requests.empty());
  }
}

TEST(PrepExportRun, ThePanelProposesTheSanitisedNameAndTitlesTheGivenOne) {
  const std::vector<PrepTrack> tracks = {prepTrack(1, "A", "T", 1, "/a")};
  // The proposed name is the cleaned name plus the format's suffix. The Engine suffix begins with
  // its own space, which gives "AC-DC- Live Engine Library" with no dot.
  for (const auto& [format, proposed] : std::vector<std::pair<Format, std::string>>{
           {Format::rekordbox, "AC-DC- Live.xml"}, {Format::engineDJ, "AC-DC- Live Engine Library"},
           {Format::m3u8, "AC-DC- Live.m3u8"}}) {
    ScriptedPanel panel(std::nullopt);
    Lines errors;
    run(format, tracks, "AC/DC: Live", errors.callback(), panel);
    ASSERT_EQ(panel.requests.size(), 1u);
    EXPECT_EQ(panel.requests[0].proposedName, proposed);
    EXPECT_EQ(panel.requests[0].title, "Export \u201CAC/DC: Live\u201D");
    EXPECT_TRUE(panel.requests[0].canCreateDirectories);
    EXPECT_TRUE(errors.lines.empty());  // cancelled: no message
  }
}

TEST(PrepExportRun, M3u8IsWrittenWholeAndTracksWithoutIdsAreListed) {
  torvex::test::TempDir dir;
  const auto file = dir / "set.m3u8";
  // The file already has content, so the check below shows that it is replaced and not appended
  // to.
  torvex::test::write_file(file, "earlier");
  const std::vector<PrepTrack> tracks = {prepTrack(std::nullopt, "", "T", 241.6, "/a.mp3")};
  ScriptedPanel panel(file.string());
  Lines errors;
  run(Format::m3u8, tracks, "set", errors.callback(), panel);
  EXPECT_TRUE(errors.lines.empty());
  EXPECT_EQ(torvex::test::read_file(file), "#EXTM3U\n#EXTINF:242,T\n/a.mp3\n");

  // The parent folder does not exist, so the write fails and is reported during the call, without
  // draining.
  ScriptedPanel missing((dir / "no-such-folder" / "x.m3u8").string());
  run(Format::m3u8, tracks, "set", errors.callback(), missing);
  ASSERT_EQ(errors.lines.size(), 1u);
  // Only the prefix is compared, because the rest depends on the system. The prefix is 8
  // characters long, so a greater size shows that some reason follows it.
  EXPECT_EQ(errors.lines[0].rfind("export: ", 0), 0u);
  EXPECT_GT(errors.lines[0].size(), 8u);
}

TEST(PrepExportRun, TracksWithoutLibraryIdsCannotGoToTheCore) {
  const std::vector<PrepTrack> tracks = {prepTrack(std::nullopt, "A", "T", 1, "/a")};
  ScriptedPanel panel("/tmp/x.xml");
  Lines errors;
  run(Format::rekordbox, tracks, "x", errors.callback(), panel);
  EXPECT_EQ(errors.lines, std::vector<std::string>{"export: these tracks aren't in the library index yet"});
  // The ids are checked after the panel has answered, so the panel is shown once even though the
  // export cannot go ahead.
  EXPECT_EQ(panel.requests.size(), 1u);
}

TEST(PrepExportRun, ACoreFailureArrivesAsOneLineOnTheGuiThread) {
  // This process never initialised the core's preparation side.
  const std::vector<PrepTrack> tracks = {prepTrack(4, "A", "T", 1, "/a"), prepTrack(std::nullopt, "B", "U", 1, "/b")};
  ScriptedPanel panel("/tmp/never-written.nml");
  Lines errors;
  // One track with an id is enough to pass the id check, so this run does reach the core and fails
  // there.
  run(Format::traktor, tracks, "x", errors.callback(), panel);
  EXPECT_TRUE(errors.lines.empty());  // queued, not yet run
  drainExports();
  EXPECT_EQ(errors.lines, std::vector<std::string>{
                              "export: NotInitialized(message: \"call ffi_prep_initialize(data_dir) before using prep "
                              "operations\")"});
}

TEST(PrepExportRun, TheCoreExportsTheLibraryIdsInOrderWithTheGivenName) {
  torvex::test::TempDir dir;
  // Initialising the core lasts beyond this test. gtest runs a suite's tests in the order they are
  // defined by default, so this one has to stay below the test that expects NotInitialized.
  bindings::ffiInitialize((dir / "data").string());
  // The export reads the preparation side's library: the same folder here.
  bindings::ffiPrepInitialize((dir / "data").string());
  std::vector<PrepTrack> tracks;
  // The import order fixes the ids in the fresh library: t0.wav gets 1 and t1.wav gets 2.
  for (int i = 0; i < 2; ++i) {
    const auto wav = dir / ("t" + std::to_string(i) + ".wav");
    torvex::test::write_tone_wav(wav, 0.5);
    (void)bindings::ffiLibraryEnsurePath(wav.string());
  }
  // The track without an id is left out and the repeated id 2 is kept, so ids 2, 1, 2 go to the
  // core and the collection counts 3 entries.
  tracks = {prepTrack(2, "", "b", 1, "/b"), prepTrack(std::nullopt, "", "none", 1, "/n"), prepTrack(1, "", "a", 1, "/a"),
            prepTrack(2, "", "b", 1, "/b")};
  const auto out = dir / "AC-DC- Live.xml";
  ScriptedPanel panel(out.string());
  Lines errors;
  run(Format::rekordbox, tracks, "AC/DC: Live", errors.callback(), panel);
  drainExports();
  // gtest evaluates the streamed text only when the check fails, so lines[0] is not read while the
  // list is empty.
  EXPECT_TRUE(errors.lines.empty()) << errors.lines[0];
  const std::string xml = torvex::test::read_file(out);
  EXPECT_NE(xml.find("<PRODUCT Name=\"AC/DC: Live\""), std::string::npos);
  EXPECT_NE(xml.find("<COLLECTION Entries=\"3\">"), std::string::npos);
  const auto first = xml.find("t1.wav");
  const auto second = xml.find("t0.wav");
  EXPECT_LT(first, second);  // id 2 (the second file imported) comes first

  ScriptedPanel again((dir / "y.nml").string());
  // Id 99 passes the local id check but is unknown to the library, so the refusal comes from the
  // core and has to be drained.
  const std::vector<PrepTrack> gone = {prepTrack(99, "", "gone", 1, "/g")};
  run(Format::traktor, gone, "x", errors.callback(), again);
  drainExports();
  EXPECT_EQ(errors.lines, std::vector<std::string>{"export: InvalidArgument(message: \"none of the selected tracks were "
                                                   "found in the library\")"});
}

}  // namespace
}  // namespace torvex::models
