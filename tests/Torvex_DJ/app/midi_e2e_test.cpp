// The MIDI views end to end: the application's shell on a live data
// folder, the real core (whose engine start starts the MIDI runtime) on the
// run's JACK dummy server and X server, and stand-in controllers
// (torvex-midi-send, killed by their process ids) on JACK MIDI ports. A
// control moved after "Start Listening" is captured, bound to the
// crossfader into a mapping file that Python's tomllib reads back, the next
// control is captured without a restart, and once the sheet is done the
// control moves the crossfader. A port is pinned to "None" and back to
// "Auto" in its row and in the library's settings rows; mapping files are
// imported, replaced and exported; the mappings folder opens through a
// stand-in xdg-open; and the main window shows a toast for a loaded
// untested map, an unusable controller and an unplugged one.

#include <QProcess>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "shell/chrome_paths.h"
#include "shell/open_panel_script.h"
#include "shell/theme.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "Torvex_DJ/support/gui_test_support.h"
#include "torvex_dj_ops.h"

namespace torvex::app {
namespace {

namespace fs = std::filesystem;
namespace b = torvex::bindings;
using nlohmann::json;
using torvex::test::spinUntil;

// Whether every controller notice of the window has come in whole: the
// overlay's list fades each card in (and out) over 0.2 s.
bool toastsFadedIn(QQuickWindow* window) {
  QQuickItem* overlay = torvex::test::findItem(window->contentItem(), "midiToasts");
  if (overlay == nullptr) return false;
  for (QQuickItem* list : overlay->childItems()) {
    auto* cards = list->property("contentItem").value<QQuickItem*>();
    if (cards == nullptr) continue;
    for (const QQuickItem* card : cards->childItems()) {
      if (card->opacity() < 1.0) return false;
    }
  }
  return true;
}

// The client names of this run's controllers start with it; the runtime
// takes only such ports.
std::string prefix() { return "tvx-mv-" + std::to_string(::getpid()); }

// A stand-in controller: torvex-midi-send on CLIENT:PORT with its messages.
class Sender {
 public:
  Sender(const std::string& client, const std::string& port, const QStringList& messages)
      : name(client + ":" + port) {
    process_.start(test::build_file(TORVEX_MIDI_SEND),
                   QStringList{QString::fromStdString(client), QString::fromStdString(port)} + messages);
    if (!process_.waitForStarted(10000)) return;
    QByteArray out;
    spinUntil([&] {
      out += process_.readAllStandardOutput();
      return out.contains("ready") || process_.state() == QProcess::NotRunning;
    }, 30000);
    ready = out.contains("ready");
  }
  ~Sender() { kill(); }
  // A line for the "stdin" message; an empty one ends it.
  void send(const QString& line) {
    process_.write((line + "\n").toUtf8());
    process_.waitForBytesWritten(5000);
  }
  // Unplugs the controller: SIGKILL to its process id.
  void kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(10000);
  }

  const std::string name;
  bool ready = false;

 private:
  QProcess process_;
};

// The core's MIDI status; a discarded value when it cannot be read.
json midiStatus() { return json::parse(b::ffiMidiStatus(models::ChromePaths::dataDir()), nullptr, false); }

// The core's MIDI status row of a port; none while it is not listed.
std::optional<json> portStatus(const std::string& name) {
  const json status = midiStatus();
  if (!status.is_object() || !status.contains("devices")) return std::nullopt;
  for (const json& row : status["devices"]) {
    if (row.value("name", "") == name) return row;
  }
  return std::nullopt;
}

// The learn part of the core's MIDI status; null when it cannot be read.
json learnStatus() {
  const json status = midiStatus();
  return status.is_object() && status.contains("learn") && status["learn"].is_object() ? status["learn"] : json();
}

bool learnActive() {
  const json learn = learnStatus();
  return learn.is_object() && learn.value("active", false);
}

// Whether the learn session holds a control, handed out or not.
bool learnHolds() {
  const json learn = learnStatus();
  return learn.is_object() &&
         (learn.value("pending", json()).is_object() || learn.value("current", json()).is_object());
}

double crossfader() {
  const json snapshot = json::parse(b::ffiSessionSnapshot(), nullptr, false);
  if (!snapshot.is_object() || !snapshot.contains("params")) return -99.0;
  return snapshot["params"].value("crossfader_position", -99.0);
}

// A TOML file as JSON, read by Python's own TOML reader.
json tomlOf(const fs::path& file) {
  QProcess p;
  p.start("/usr/bin/python3", {"-c", "import json, sys, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
                               QString::fromStdString(file.string())});
  p.waitForFinished(20000);
  return json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
}

QString sqliteValue(const fs::path& db, const std::string& key) {
  QProcess p;
  p.start("sqlite3", {QString::fromStdString(db.string()),
                      QString::fromStdString("SELECT '[' || value || ']' FROM settings WHERE key = '" + key + "'")});
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

std::string mapText(const std::string& device, int bindings) {
  std::string text = "version = 3\ndevice_name = \"" + device + "\"\n";
  for (int i = 0; i < bindings; ++i) {
    text += "\n[[mappings]]\nevent_type = \"note_on\"\nchannel = 0\nnote_or_cc = " + std::to_string(40 + i) +
            "\naction = { type = \"PlayPause\" }\ndeck = \"a\"\n";
  }
  return text;
}

// The application on a live data folder, with its settings window.
class LiveApp {
 public:
  LiveApp() {
    models::ChromePaths::useDataDir(data().string());
    ShellOptions options;
    options.dataDir = data().string();
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    options.initialSize = QSize(1440, 920);
    options.quit = [] {};
    shell = std::make_unique<Shell>(std::move(options));
    shell->preferences().setValue("ui.settingsTab", "midi");
    shell->showMain();
    main = shell->mainWindow();
  }
  ~LiveApp() { models::OpenPanelScript::shared().clear(); }

  fs::path data() const { return tmp / "data"; }

  // The main window shown, the engine (and with it the MIDI runtime) running.
  bool ready() {
    if (main == nullptr || !QTest::qWaitForWindowExposed(main)) return false;
    return spinUntil([&] { return shell->model().running(); }, 20000);
  }

  bool openSettings() {
    shell->windows().open("settings");
    settings = shell->windows().window("settings");
    return settings != nullptr && QTest::qWaitForWindowExposed(settings);
  }

  static QQuickItem* item(QQuickWindow* window, const QString& name) {
    QQuickItem* found = torvex::test::findItem(window->contentItem(), name);
    return found != nullptr && found->isVisible() ? found : nullptr;
  }
  // The item's text (a picker's shown choice); "<absent>" when not shown.
  static QString text(QQuickWindow* window, const QString& name) {
    QQuickItem* it = item(window, name);
    if (it == nullptr) return "<absent>";
    return it->property(it->inherits("QQuickComboBox") ? "displayText" : "text").toString();
  }
  QString text(const QString& name) const { return text(settings, name); }

  bool click(const QString& name) {
    QQuickItem* target = item(settings, name);
    if (target == nullptr) return false;
    const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    return true;
  }
  // A person's pick: a click opens the picker, a click on the option
  // chooses it (so the picker shows it until the model says otherwise).
  bool pickByMouse(const QString& picker, const QString& option) {
    if (!click(picker)) return false;
    QQuickItem* entry = nullptr;
    spinUntil([&] { return (entry = optionItem(settings->contentItem(), option)) != nullptr; }, 5000);
    if (entry == nullptr) return false;
    // The popup's opening over: it stands where the click goes.
    QObject* popup =
        item(settings, picker) == nullptr ? nullptr : item(settings, picker)->property("popup").value<QObject*>();
    if (popup == nullptr || !spinUntil([&] { return popup->property("opened").toBool(); }, 5000)) return false;
    const QPointF at = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2));
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    return true;
  }
  static QQuickItem* optionItem(QQuickItem* item, const QString& option) {
    if (item == nullptr) return nullptr;
    if (item->inherits("QQuickItemDelegate") && item->isVisible() && item->property("text").toString() == option) {
      return item;
    }
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = optionItem(child, option)) return found;
    }
    return nullptr;
  }
  // What a person's pick of the option `option` does: the picker announces it.
  bool choose(const QString& picker, const QString& option) {
    QQuickItem* combo = item(settings, picker);
    if (combo == nullptr) return false;
    const int count = combo->property("count").toInt();
    for (int i = 0; i < count; ++i) {
      QString t;
      QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QString, t), Q_ARG(int, i));
      if (t == option) return QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, i));
    }
    return false;
  }
  // The index of the row of `prefix` whose name is `name`; -1 when none.
  int rowNamed(const QString& rowPrefix, const QString& name) const {
    for (int i = 0; i < 64; ++i) {
      const QString shown = text(rowPrefix + QString::number(i) + ".name");
      if (shown == "<absent>") return -1;
      if (shown == name) return i;
    }
    return -1;
  }

  void save(QQuickWindow* window, const std::string& name) {
    window->grabWindow().save(QString::fromStdString(torvex::test::screenshotFile(name + ".png")), "PNG");
  }

  torvex::test::TempDir tmp;
  torvex::test::ScopedEnv filter{"TORVEX_MIDI_PORT_FILTER", prefix()};
  std::unique_ptr<Shell> shell;
  QQuickWindow* main = nullptr;
  QQuickWindow* settings = nullptr;
};

TEST(MidiEndToEnd, AControlMovedAfterStartListeningIsLearnedAsTheCrossfaderAndThenMovesIt) {
  LiveApp app;
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.openSettings());
  ASSERT_TRUE(spinUntil([&] { return app.text("midi.map0.name") != "<absent>"; }, 15000));
  ASSERT_TRUE(app.click("midi.learn"));
  ASSERT_TRUE(spinUntil([&] { return app.text("learn.start") == "Start Listening"; }, 5000));
  ASSERT_TRUE(app.click("learn.start"));
  ASSERT_TRUE(spinUntil([&] { return app.text("learn.start") == "Restart Listening"; }, 5000));
  EXPECT_TRUE(learnActive());

  // A controller with no map: the runtime connects it only while learning.
  // On a loaded machine the audio server drops the messages of a cycle a
  // client was too late for. Its first control moves once the connection is
  // in the audio server's graph, and again only while the learn session
  // holds nothing after a second, so that nothing of it is left to capture
  // after the assignment; the second moves from 8 s to 12 s after the
  // session holds the first, and from 16 s on the first one goes to its end
  // as a fader does, each in a stream of messages.
  QStringList moves{"linked:20000", "stdin", "wait:8000"};
  for (int i = 0; i < 10; ++i) moves << "b0,08,20" << "wait:400";
  moves << "wait:4000";
  for (int i = 0; i < 20; ++i) moves << "b0,07,7f" << "wait:400";
  Sender knobs(prefix() + "-learn", "knobs", moves);
  ASSERT_TRUE(knobs.ready);
  const QString port = QString::fromStdString(knobs.name);
  ASSERT_TRUE(spinUntil([&] {
    const auto row = portStatus(knobs.name);
    return row && row->value("connected", false);
  }, 20000)) << "the port was not connected";
  EXPECT_EQ(app.text("learn.waiting"), "Nothing captured yet. Unmapped controllers connect within ~2 s of starting.");
  bool held = false;
  for (int i = 0; i < 10 && !held; ++i) {
    knobs.send("b0,07,40");
    held = spinUntil([] { return learnHolds(); }, 1000);
  }
  ASSERT_TRUE(held) << "ten moves of the first control, none reached the learn session";
  knobs.send("");

  ASSERT_TRUE(spinUntil([&] { return app.text("learn.captured") != "<absent>"; }, 15000));
  EXPECT_EQ(app.text("learn.captured"), "control_change  \u00b7  channel 0  \u00b7  number 7");
  EXPECT_EQ(app.text("learn.capturedDetail"), port + "  \u00b7  continuous");
  app.save(app.settings, "midi_e2e_learn_captured");

  ASSERT_TRUE(app.choose("learn.action", "Crossfader"));
  ASSERT_TRUE(app.click("learn.assign"));
  ASSERT_TRUE(spinUntil([&] { return app.text("learn.status").startsWith("Bound Crossfader"); }, 5000))
      << app.text("learn.status").toStdString();
  const QString status = app.text("learn.status");
  const qsizetype from = status.indexOf(" saved to ") + 10;
  const QString file = status.mid(from, status.indexOf(" and live now.") - from);
  EXPECT_EQ(status, "Bound Crossfader \u2014 saved to " + file +
                        " and live now. Capture another control to keep going.");
  const json map = tomlOf(app.data() / "midi-mappings" / file.toStdString());
  ASSERT_TRUE(map.is_object()) << file.toStdString();
  EXPECT_EQ(map.value("device_name", ""), knobs.name);
  json learned;
  for (const json& m : map["mappings"]) {
    if (m.value("note_or_cc", -1) == 7) learned = m;
  }
  ASSERT_TRUE(learned.is_object()) << map.dump();
  EXPECT_EQ(learned["event_type"], "control_change");
  EXPECT_EQ(learned["channel"], 0);
  EXPECT_EQ(learned["action"]["type"], "SetCrossfader");
  EXPECT_EQ(learned["label"], "Learned: Crossfader");
  EXPECT_EQ(learned["value_mapping"]["output_min"], -1.0);
  EXPECT_EQ(learned["value_mapping"]["output_max"], 1.0);

  // The session goes on: the next control is captured without a restart.
  ASSERT_TRUE(spinUntil([&] { return app.text("learn.captured") != "<absent>"; }, 15000));
  EXPECT_EQ(app.text("learn.captured"), "control_change  \u00b7  channel 0  \u00b7  number 8");
  EXPECT_EQ(app.text("learn.start"), "Restart Listening");

  ASSERT_TRUE(app.click("learn.done"));
  ASSERT_TRUE(spinUntil([&] { return app.text("learn.done") == "<absent>"; }, 5000));
  EXPECT_FALSE(learnActive());
  EXPECT_LT(crossfader(), 0.99);
  ASSERT_TRUE(spinUntil([&] { return crossfader() > 0.99; }, 15000))
      << "the learned control did not move the crossfader: " << crossfader() << "; the port: "
      << portStatus(knobs.name).value_or(json()).dump();
}

TEST(MidiEndToEnd, APortPinnedToNoneAndBackToAutoShowsItInItsRowAndStoresIt) {
  LiveApp app;
  ASSERT_TRUE(app.ready());
  Sender flx4(prefix() + "-pin", "DDJ-FLX4 MIDI 1", {});
  ASSERT_TRUE(flx4.ready);
  const QString port = QString::fromStdString(flx4.name);
  ASSERT_TRUE(app.openSettings());
  int row = -1;
  ASSERT_TRUE(spinUntil([&] {
    row = app.rowNamed("midi.port", port);
    return row >= 0 && app.text(QString("midi.port%1.detail").arg(row)) == "Pioneer DDJ-FLX4";
  }, 15000));
  const QString r = QString("midi.port%1").arg(row);
  EXPECT_EQ(app.text(r + ".badge"), "TESTED");
  EXPECT_EQ(app.text(r + ".picker"), "Auto");
  const fs::path db = app.data() / "music_library.db";
  const std::string key = "midi.map_override." + flx4.name;

  ASSERT_TRUE(app.pickByMouse(r + ".picker", "None"));
  ASSERT_TRUE(spinUntil([&] { return app.text("midi.status") == "Pinned none to " + port; }, 5000))
      << app.text("midi.status").toStdString();
  ASSERT_TRUE(spinUntil([&] { return app.text(r + ".detail") == "No mapping"; }, 5000));
  EXPECT_EQ(app.text(r + ".picker"), "None");
  EXPECT_EQ(sqliteValue(db, key), "[none]");

  // A map that cannot be loaded fails with the core's text, and the picker
  // shows the stored pin again.
  ASSERT_TRUE(app.pickByMouse(r + ".picker", "Native Instruments Traktor Kontrol S4 MK3"));
  ASSERT_TRUE(spinUntil([&] {
    return app.text("midi.status").startsWith("Native Instruments Traktor Kontrol S4 MK3 cannot be loaded: ");
  }, 5000)) << app.text("midi.status").toStdString();
  ASSERT_TRUE(spinUntil([&] { return app.text(r + ".picker") == "None"; }, 5000));
  EXPECT_EQ(sqliteValue(db, key), "[none]");

  ASSERT_TRUE(app.pickByMouse(r + ".picker", "Auto"));
  ASSERT_TRUE(spinUntil([&] { return app.text("midi.status") == port + " returned to auto-detect"; }, 5000))
      << app.text("midi.status").toStdString();
  ASSERT_TRUE(spinUntil([&] { return app.text(r + ".detail") == "Pioneer DDJ-FLX4"; }, 5000));
  EXPECT_EQ(app.text(r + ".picker"), "Auto");
  EXPECT_EQ(sqliteValue(db, key), "[]") << "auto is stored as no pin";
  app.save(app.settings, "midi_e2e_pinned");
}

TEST(MidiEndToEnd, MappingFilesAreImportedReplacedOnlyWhenConfirmedAndExported) {
  LiveApp app;
  ASSERT_TRUE(app.ready());
  // The desktop's opener, which writes down what it is asked to open.
  const fs::path bin = app.tmp / "bin";
  const fs::path opened = app.tmp / "xdg-open.log";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  torvex::test::ScopedEnv path{"PATH", bin.string() + ":" + qEnvironmentVariable("PATH").toStdString()};
  ASSERT_TRUE(app.openSettings());
  ASSERT_TRUE(spinUntil([&] { return app.text("midi.map0.name") != "<absent>"; }, 15000));

  const fs::path source = app.tmp / "in" / "test-pad.toml";
  fs::create_directories(source.parent_path());
  torvex::test::write_file(source, mapText("Test Pad", 1));
  auto& panels = models::OpenPanelScript::shared();
  panels.append({QString::fromStdString(source.string())});
  ASSERT_TRUE(app.click("midi.import"));
  EXPECT_EQ(app.text("midi.status"), "Imported test-pad.toml \u2014 loaded live");
  int row = -1;
  ASSERT_TRUE(spinUntil([&] { return (row = app.rowNamed("midi.map", "Test Pad")) >= 0; }, 5000));
  EXPECT_EQ(app.text(QString("midi.map%1.origin").arg(row)), "USER");
  EXPECT_EQ(app.text(QString("midi.map%1.count").arg(row)), "1");
  const fs::path installed = app.data() / "midi-mappings" / "test-pad.toml";
  EXPECT_EQ(tomlOf(installed)["mappings"].size(), 1u);

  // The same name again: asked first; Cancel leaves the mapping as it was.
  torvex::test::write_file(source, mapText("Test Pad", 2));
  panels.append({QString::fromStdString(source.string())});
  ASSERT_TRUE(app.click("midi.import"));
  ASSERT_TRUE(spinUntil([&] { return app.text("midi.replace.message") == "Replace existing mapping?"; }, 5000));
  EXPECT_EQ(app.text("midi.replace.detail"),
            "A user mapping named test-pad.toml already exists. Replace it with the imported file?");
  ASSERT_TRUE(app.click("midi.replace.cancel"));
  ASSERT_TRUE(spinUntil([&] { return app.text("midi.replace.message") == "<absent>"; }, 5000));
  EXPECT_EQ(app.text("midi.status"), "Imported test-pad.toml \u2014 loaded live") << "no report of its own";
  EXPECT_EQ(tomlOf(installed)["mappings"].size(), 1u);

  panels.append({QString::fromStdString(source.string())});
  ASSERT_TRUE(app.click("midi.import"));
  ASSERT_TRUE(spinUntil([&] { return app.text("midi.replace.replace") == "Replace"; }, 5000));
  ASSERT_TRUE(app.click("midi.replace.replace"));
  ASSERT_TRUE(spinUntil([&] { return app.text("midi.status") == "Imported test-pad.toml (replaced)"; }, 5000));
  EXPECT_EQ(tomlOf(installed)["mappings"].size(), 2u);
  ASSERT_TRUE(spinUntil([&] {
    row = app.rowNamed("midi.map", "Test Pad");
    return row >= 0 && app.text(QString("midi.map%1.count").arg(row)) == "2";
  }, 5000));

  const fs::path exported = app.tmp / "out" / "pad export.toml";
  fs::create_directories(exported.parent_path());
  panels.append({QString::fromStdString(exported.string())});
  ASSERT_TRUE(app.click(QString("midi.map%1.export").arg(row)));
  EXPECT_EQ(app.text("midi.status"), "Exported Test Pad to pad export.toml");
  const json back = tomlOf(exported);
  EXPECT_EQ(back.value("device_name", ""), "Test Pad");
  EXPECT_EQ(back["mappings"].size(), 2u);
  ASSERT_GE(panels.asked().size(), 4u);
  EXPECT_EQ(panels.asked().back().title.toStdString(), "Export MIDI Mapping");
  EXPECT_EQ(panels.asked().back().proposedName.toStdString(), "test-pad.toml");

  // A file that is no mapping: the core's text, no question.
  const fs::path notes = app.tmp / "in" / "notes.toml";
  torvex::test::write_file(notes, "title = [unclosed\n");
  panels.append({QString::fromStdString(notes.string())});
  ASSERT_TRUE(app.click("midi.import"));
  EXPECT_TRUE(app.text("midi.status").startsWith(QString::fromStdString(notes.string()) +
                                                 " is not a valid Torvex DJ MIDI mapping"))
      << app.text("midi.status").toStdString();
  EXPECT_EQ(app.text("midi.replace.message"), "<absent>");
  app.save(app.settings, "midi_e2e_files");

  ASSERT_TRUE(app.click("midi.reveal"));
  ASSERT_TRUE(spinUntil([&] { return fs::exists(opened) && !torvex::test::read_file(opened).empty(); }, 10000));
  EXPECT_EQ(torvex::test::read_file(opened),
            QUrl::fromLocalFile(QString::fromStdString((app.data() / "midi-mappings").string())).toString().toStdString() +
                "\n");
}

TEST(MidiEndToEnd, ToastsTellOfALoadedUntestedMapAnUnusableControllerAndAnUnpluggedOne) {
  LiveApp app;
  ASSERT_TRUE(app.ready());
  // Every toast the main window shows, as (icon, colour, text, detail).
  std::set<std::tuple<QString, QString, QString, QString>> seen;
  const auto look = [&] {
    for (int i = 0; i < 16; ++i) {
      const QString row = QString("midiToast.row%1.").arg(i);
      QQuickItem* icon = LiveApp::item(app.main, row + "icon");
      if (icon == nullptr) break;
      seen.emplace(icon->property("name").toString(), icon->property("color").value<QColor>().name(),
                   LiveApp::text(app.main, row + "text"), LiveApp::text(app.main, row + "detail"));
    }
  };
  const auto shown = [&](const QString& text, const QString& detail) {
    for (const auto& [icon, colour, t, d] : seen) {
      if (t == text && d == detail) return true;
    }
    return false;
  };
  Sender flx2(prefix() + "-a", "DDJ-FLX2 MIDI 1", {});
  Sender s4(prefix() + "-b", "Traktor Kontrol S4 MK3", {});
  ASSERT_TRUE(flx2.ready && s4.ready);
  const QString flx2Port = QString::fromStdString(flx2.name);
  const QString s4Port = QString::fromStdString(s4.name);
  const QString reason = QString::fromUtf8(
      "The Kontrol S4 MK3 has no MIDI mode (HID protocol only; NI community post 35764) \u2014 it cannot be driven "
      "over MIDI. HID support is a future integration.");
  ASSERT_TRUE(spinUntil([&] {
    look();
    return shown("Loaded mapping: Pioneer DDJ-FLX2", flx2Port + " \u2014 untested map, report issues") &&
           shown(s4Port + " can't be used over MIDI", reason);
  }, 20000));
  ASSERT_TRUE(spinUntil([&] { return toastsFadedIn(app.main); }));  // past their 0.2 s fade-in
  app.save(app.main, "midi_e2e_toasts");
  const QString warn = models::ThemePalette::quillon().warn.name();
  const QString accent = models::ThemePalette::quillon().accent.name();
  EXPECT_EQ(seen.count({"exclamationmark.triangle", warn, s4Port + " can't be used over MIDI", reason}), 1u);
  EXPECT_EQ(seen.count({"pianokeys", accent, "Loaded mapping: Pioneer DDJ-FLX2",
                        flx2Port + " \u2014 untested map, report issues"}),
            1u);

  flx2.kill();
  ASSERT_TRUE(spinUntil([&] {
    look();
    return shown("MIDI controller disconnected", flx2Port);
  }, 20000));
  EXPECT_EQ(seen.count({"cable.connector.slash", accent, "MIDI controller disconnected", flx2Port}), 1u);
}

}  // namespace
}  // namespace torvex::app
