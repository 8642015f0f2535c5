// Play and Reveal of the recorded sets list against stand-ins: a private
// session bus (dbus-daemon --session) on which this test serves
// org.freedesktop.FileManager1, and an xdg-open on PATH that writes down
// what it was asked to open. Only existing regular .wav and .m4a files are
// handed on; a file manager that does not answer within 2 s gets the folder
// opened instead.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "shell/desktop_actions.h"

namespace torvex::views {
namespace desktop_actions_test {

namespace fs = std::filesystem;

using torvex::test::spinUntil;

// The file manager stand-in: records ShowItems, answers or stays silent.
class FileManagerStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  // While this is true, Qt sends the empty reply to ShowItems by itself once the slot returns.
  bool answer = true;
  // Grows over calls and is never cleared, so comparing it with a list of one address also shows
  // that ShowItems came just once.
  QStringList shown;

 public Q_SLOTS:
  // Qt fills a trailing QDBusMessage parameter with the incoming call and leaves it out of the
  // D-Bus signature, so callers pass only the address list and the startup id.
  void ShowItems(const QStringList& uris, const QString& startupId, const QDBusMessage& message) {
    (void)startupId;
    shown += uris;
    if (!answer) message.setDelayedReply(true);  // and never replies
  }
};

// A private session bus, its address, and the process stopped by its PID.
struct PrivateBus {
  // Stays 0 when no daemon started. The destructor signals only a positive PID, because kill with
  // 0 would reach the test's own process group.
  qint64 pid = 0;
  QString address;
  PrivateBus() {
    QProcess p;
    // With --fork the started process ends once the daemon runs in the background, so the wait
    // returns while the bus lives on. QProcess does not know the daemon, hence the printed PID.
    p.start("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    p.waitForFinished(5000);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The address is printed first, then the PID. With fewer lines the address stays empty, which
    // the tests assert against before they go on.
    if (lines.size() >= 2) {
      address = lines[0].trimmed();
      pid = lines[1].trimmed().toLongLong();
    }
  }
  ~PrivateBus() {
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
  }
};

struct Desk {
  torvex::test::TempDir tmp;
  PrivateBus bus;
  FileManagerStandIn manager;
  fs::path opened = tmp / "xdg-open.log";
  fs::path wav = tmp / "set.wav";

  Desk() {
    const fs::path bin = tmp / "bin";
    fs::create_directories(bin);
    const fs::path xdg = bin / "xdg-open";
    // Appends its first argument as one line, so the number of lines is the number of openings.
    // The temporary stream closes at the end of the statement, before anything can run the script.
    std::ofstream(xdg) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(xdg, fs::perms::owner_all);
    // In front of the old PATH, so this script is found before an installed xdg-open.
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + qgetenv("PATH"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    std::ofstream(wav) << "RIFF";
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, "standin");
    // The object is registered before the service name is claimed, so whoever sees the name also
    // finds the object. Its slot runs in this thread, so a test must keep events going for a call
    // to be served.
    connection.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots);
    connection.registerService("org.freedesktop.FileManager1");
  }

  QStringList openedUrls() const {
    QFile f(QString::fromStdString(opened.string()));
    // No log yet means that xdg-open has not run, which lets tests poll this while the other
    // process starts.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
};

TEST(DesktopActions, OnlyExistingRegularWavAndM4aFilesAreHandedOn) {
  torvex::test::TempDir tmp;
  std::ofstream(tmp / "a.wav") << "x";
  std::ofstream(tmp / "b.M4A") << "x";
  std::ofstream(tmp / "c.sh") << "x";
  fs::create_directories(tmp / "dir.wav");
  // The extension is judged on the path as given and the file type on the link's target: link.wav
  // passes although it leads to c.sh.
  fs::create_symlink(tmp / "c.sh", tmp / "link.wav");
  const std::pair<std::string, bool> cases[] = {
      {(tmp / "a.wav").string(), true},       {(tmp / "b.M4A").string(), true},
      {(tmp / "c.sh").string(), false},       {(tmp / "dir.wav").string(), false},
      {(tmp / "missing.wav").string(), false}, {"relative.wav", false},
      {"", false},                            {(tmp / "link.wav").string(), true},
  };
  for (const auto& [path, ok] : cases) {
    EXPECT_EQ(DesktopActions::isOpenableRecording(QString::fromStdString(path)), ok) << path;
  }
}

TEST(DesktopActions, PlayOpensTheFileUrlAndRevealAsksTheFileManager) {
  Desk desk;
  ASSERT_FALSE(desk.bus.address.isEmpty());
  DesktopActions actions;
  QString how;
  QObject::connect(&actions, &DesktopActions::revealed, [&](const QString&, const QString& h) { how = h; });
  const QString path = QString::fromStdString(desk.wav.string());
  // This name has no file behind it and ends in .txt. The single log line checked at the end shows
  // that the refused call opened nothing.
  EXPECT_FALSE(actions.openRecording(path + ".txt"));
  ASSERT_TRUE(actions.openRecording(path));
  ASSERT_TRUE(spinUntil([&] { return !desk.openedUrls().isEmpty(); }, 5000));
  EXPECT_EQ(desk.openedUrls().value(0), QUrl::fromLocalFile(path).toString());

  ASSERT_TRUE(actions.revealRecording(path));
  ASSERT_TRUE(spinUntil([&] { return !how.isEmpty(); }, 5000));
  EXPECT_EQ(how, "file-manager");
  EXPECT_EQ(desk.manager.shown, QStringList{QUrl::fromLocalFile(path).toString()});
  // Still the one line from Play: a reveal that the file manager answered must not open the folder
  // as well.
  EXPECT_EQ(desk.openedUrls().size(), 1);
}

TEST(DesktopActions, AFileManagerThatDoesNotAnswerIn2sGetsTheFolderOpened) {
  Desk desk;
  ASSERT_FALSE(desk.bus.address.isEmpty());
  desk.manager.answer = false;
  DesktopActions actions;
  QString how;
  QObject::connect(&actions, &DesktopActions::revealed, [&](const QString&, const QString& h) { how = h; });
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(actions.revealRecording(QString::fromStdString(desk.wav.string())));
  ASSERT_TRUE(spinUntil([&] { return !how.isEmpty(); }, 6000));
  EXPECT_EQ(how, "folder");
  // The 100 ms under the 2 s limit leave room for a timer that fires slightly early; falling back
  // at once would still fail here.
  EXPECT_GE(timer.elapsed(), 1900);
  ASSERT_TRUE(spinUntil([&] { return !desk.openedUrls().isEmpty(); }, 5000));
  EXPECT_EQ(desk.openedUrls().value(0), QUrl::fromLocalFile(QString::fromStdString(desk.tmp.path().string())).toString());
}

}  // namespace desktop_actions_test
}  // namespace torvex::views

#include "desktop_actions_test.moc"
