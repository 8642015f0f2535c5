// A set recorded from the header, end to end: the real QML main window on a
// live data folder, the real core on the run's JACK dummy server. Deck A
// plays, REC starts the set, deck B comes in at about 5 s and the set stops
// at about 10 s; the list shows one set of two tracks, the WAV reads back
// with sox (48 kHz, 2 channels, 24 bits) and ffprobe (two chapters), the
// copied tracklist is the .tracklist.txt beside it as another program reads
// the clipboard (xclip); "Remove from list only" keeps the files, the live
// set's delete is refused, and "Delete recording + files" removes them.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Torvex_DJ/support/gui_test_support.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace {

namespace fs = std::filesystem;
using Kind = Step::Kind;

using test::textOr;

QString output(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The same while this process's event loop runs: it owns the clipboard and
// answers xclip's request from that loop.
QString outputServed(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  QElapsedTimer timer;
  timer.start();
  while (p.state() != QProcess::NotRunning && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    p.waitForFinished(10);
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

std::vector<fs::path> wavsIn(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".wav") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RecordEndToEnd, ASetRecordedFromTheHeaderListsWithItsChaptersAndReadsBack) {
  torvex::test::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path a = tmp / "deck-a.wav";
  const fs::path b = tmp / "deck-b.wav";
  torvex::test::write_tone_wav(a, 30.0, 48000);
  torvex::test::write_tone_wav(b, 30.0, 48000);

  Options o;
  o.view = "main";
  o.liveDir = QString::fromStdString(data.string());
  o.size = QSize(1440, 920);
  o.waitMs = 1500;  // the model starts after the first frame
  const auto click = [](const char* name) { return Step{Kind::click, name}; };
  const auto pause = [](int ms) { return Step{Kind::wait, QString::number(ms)}; };
  const Step texts{Kind::texts, {}};
  o.steps = {
      {Kind::play, QString::fromStdString("a=" + a.string())}, pause(500),
      click("rec.record"), pause(5000),
      {Kind::play, QString::fromStdString("b=" + b.string())}, pause(4500),
      click("rec.record"), pause(3000),
      click("rec.sessions"), pause(1000), texts,                                   // 1: the finished set
      click("sets.row0.copy"), pause(1000), texts,                                 // 2: copied
      click("sets.row0.delete"), pause(300), click("sets.confirm.listOnly"), pause(1500), texts,  // 3: gone from the list
      click("sets.done"), pause(300),
      click("rec.record"), pause(1500),
      click("rec.sessions"), pause(800),
      click("sets.row0.delete"), pause(300), click("sets.confirm.files"), pause(1500), texts,     // 4: live set refused
      click("sets.done"), pause(300),
      click("rec.record"), pause(2500),
      click("rec.sessions"), pause(800),
      click("sets.row0.delete"), pause(300), click("sets.confirm.files"), pause(1500), texts,     // 5: all gone
  };
  const Result r = run(o);
  r.image.save(QString::fromStdString(torvex::test::screenshotFile("record_end_to_end.png")), "PNG");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto snaps = test::snapshotsOf(r);
  ASSERT_EQ(snaps.size(), 5u);

  const auto& listed = snaps.at(1);
  EXPECT_EQ(textOr(listed, "sets.row1.title"), "<absent>") << "one set";
  EXPECT_EQ(textOr(listed, "sets.row0.live"), "<absent>");
  EXPECT_TRUE(textOr(listed, "sets.row0.detail").endsWith("  \u00b7  2 tracks"))
      << textOr(listed, "sets.row0.detail").toStdString();
  EXPECT_EQ(textOr(listed, "sets.row0.format"), "WAV");

  // The first set's files stay after "Remove from list only".
  const std::vector<fs::path> wavs = wavsIn(data / "Recordings");
  ASSERT_EQ(wavs.size(), 1u) << "the second set's files were deleted with it";
  const fs::path wav = wavs[0];
  fs::path tracklist = wav;
  tracklist.replace_extension(".tracklist.txt");
  fs::path cue = wav;
  cue.replace_extension(".cue");
  EXPECT_TRUE(fs::exists(cue));
  ASSERT_TRUE(fs::exists(tracklist));

  const QString file = QString::fromStdString(wav.string());
  EXPECT_EQ(output("sox", {"--i", "-r", file}), "48000");
  EXPECT_EQ(output("sox", {"--i", "-c", file}), "2");
  EXPECT_EQ(output("sox", {"--i", "-b", file}), "24");
  // About 10 s of wall time; the file holds what the server played in it (a
  // loaded dummy server runs a little behind the wall clock), which is the
  // length the list shows.
  const double seconds = output("sox", {"--i", "-D", file}).toDouble();
  EXPECT_GT(seconds, 6.0);
  EXPECT_LT(seconds, 13.0);
  const QString detail = textOr(listed, "sets.row0.detail");
  const QStringList parts = detail.split("  \u00b7  ");
  ASSERT_EQ(parts.size(), 3) << detail.toStdString();
  const QStringList clock = parts[1].split(':');
  ASSERT_EQ(clock.size(), 2) << detail.toStdString();
  EXPECT_NEAR(seconds, clock[0].toDouble() * 60 + clock[1].toDouble() + 0.5, 0.6) << detail.toStdString();
  const QString chapters = output("ffprobe", {"-v", "error", "-show_chapters", "-of", "csv=p=0", file});
  EXPECT_EQ(chapters.split('\n', Qt::SkipEmptyParts).size(), 2) << chapters.toStdString();

  // The copy mark and the clipboard as another program reads it.
  EXPECT_EQ(snaps.at(2).count("sets.row0.copy"), 1u);
  const std::string expected = torvex::test::read_file(tracklist);
  EXPECT_EQ(textOr(snaps.at(2), "clipboard").toStdString(), expected);
  EXPECT_EQ(outputServed("xclip", {"-selection", "clipboard", "-o"}).toStdString(),
            QString::fromStdString(expected).trimmed().toStdString());

  EXPECT_EQ(textOr(snaps.at(3), "sets.emptyText"), "No recordings yet \u2014 hit REC in the header to capture your set.");
  EXPECT_EQ(textOr(snaps.at(4), "sets.row0.live"), "LIVE") << "the set being recorded stays";
  EXPECT_EQ(textOr(snaps.at(5), "sets.row0.title"), "<absent>");
}

}  // namespace
}  // namespace torvex::viewshot
