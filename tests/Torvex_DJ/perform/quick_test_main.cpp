// The deck and sampler views in real QML under QtQuickTest (tests in quick/), on the
// run's X server. The models and the facade are the real ones; below the
// generated wrappers a recording export table stands in for the core, so
// a test reads what the views sent, one line per operation
// ("seek a 0", "platter_touch a 1 0.25" ...), through the Recorder
// singleton of TorvexTest. Library lookups answer nothing.

#include <qqml.h>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Torvex_DJ/perform/clip_recording.h"
#include "Torvex_DJ/support/front_end.h"
#include "app/shell.h"
#include "assistants/qml_singletons.h"
#include "bindings/core_call.h"
#include "library/qml_singletons.h"
#include "perform/clips_model.h"
#include "perform/qml_singletons.h"
#include "shell/qml_singletons.h"
#include "support/fake_core.h"
#include "support/keep_window_focus.h"
#include "support/pace_frames.h"

namespace {

using torvex::facade::Deck;
using torvex::test::fake_take_text;

// Guards g_calls. see() appends under it, and Recorder's calls() and clear() read and empty the
// list under it, so an operation may be recorded from another thread than the one the test runs
// on.
std::mutex g_mutex;
// The lines stand in call order. The list belongs to the process, not to an engine, so lines from
// an earlier test stay in it until a test calls Recorder's clear().
std::vector<std::string> g_calls;

// A free function, so that the operations below need no captured state to reach the log, and so
// that its address can be handed to installClipRecordingOps().
void see(std::string line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back(std::move(line));
}

// Six significant digits without trailing zeros, so the expected lines in the tests must be
// written the same way: 1.0 gives "1", 0.25 gives "0.25" and 1234567 gives "1.23457e+06".
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Booleans cross the core's boundary as int8_t; any nonzero value reads as "1".
std::string flag(std::int8_t v) { return v != 0 ? "1" : "0"; }

namespace b = torvex::bindings;

// The present optional arguments as " name=value", in parameter order.
std::string opt(const char* name, CoreBuffer buffer, bool isBool = false) {
  // The buffer does not tell what it holds, so the caller has to say whether it is an optional
  // boolean or an optional number. The wrong converter would misread the bytes.
  if (isBool) {
    const auto v = b::OptionalBoolConverter::lift(buffer);
    // A present false still leaves a trace, as in " enabled=0"; an absent argument leaves nothing
    // at all. A test can thus tell "switched off" from "not sent".
    return v ? std::string(" ") + name + "=" + (*v ? "1" : "0") : std::string();
  }
  const auto v = b::OptionalDoubleConverter::lift(buffer);
  return v ? std::string(" ") + name + "=" + number(*v) : std::string();
}
std::string optText(const char* name, CoreBuffer buffer) {
  const auto v = b::OptionalStringConverter::lift(buffer);
  // The text goes in unquoted, so a value with blanks cannot be split back out of the line;
  // compare whole lines.
  return v ? std::string(" ") + name + "=" + *v : std::string();
}

// The mixer's and the effect rack's operations.
void installMixerRecordingOps(torvex::bindings::CoreExports::Operations& f) {
  // The effect operations share one shape: the deck first, then the arguments that were sent. A
  // call for deck a that sets just the cutoff to 800 is recorded as "filter a cutoff_hz=800", and
  // one that sends no argument as "filter a".
  f.ffi_deck_filter = [](CoreBuffer deck, CoreBuffer en, CoreBuffer type, CoreBuffer cutoff, CoreBuffer res,
                         CoreCallStatus*) {
    std::string line = "filter " + fake_take_text(deck) + opt("enabled", en, true);
    line += optText("filter_type", type);
    line += opt("cutoff_hz", cutoff);
    see(line + opt("resonance", res));
  };
  f.ffi_deck_delay = [](CoreBuffer deck, CoreBuffer en, CoreBuffer time, CoreBuffer fb, CoreBuffer mix,
                        CoreCallStatus*) {
    std::string line = "delay " + fake_take_text(deck) + opt("enabled", en, true);
    line += opt("time_ms", time);
    line += opt("feedback", fb);
    see(line + opt("mix", mix));
  };
  f.ffi_deck_reverb = [](CoreBuffer deck, CoreBuffer en, CoreBuffer mix, CoreBuffer room, CoreBuffer damp,
                         CoreCallStatus*) {
    // The names follow the parameter order, and here mix comes before room_size and damping, while
    // the delay, flanger, phaser and roll lines end with mix.
    std::string line = "reverb " + fake_take_text(deck) + opt("enabled", en, true);
    line += opt("mix", mix);
    line += opt("room_size", room);
    see(line + opt("damping", damp));
  };
  f.ffi_deck_flanger = [](CoreBuffer deck, CoreBuffer en, CoreBuffer rate, CoreBuffer depth, CoreBuffer fb,
                          CoreBuffer mix, CoreCallStatus*) {
    std::string line = "flanger " + fake_take_text(deck) + opt("enabled", en, true);
    line += opt("rate_hz", rate);
    // The flanger's depth is recorded as depth_ms; the phaser and the gater record theirs as
    // depth.
    line += opt("depth_ms", depth);
    line += opt("feedback", fb);
    see(line + opt("mix", mix));
  };
  f.ffi_deck_phaser = [](CoreBuffer deck, CoreBuffer en, CoreBuffer rate, CoreBuffer depth, CoreBuffer fb,
                         CoreBuffer mix, CoreCallStatus*) {
    std::string line = "phaser " + fake_take_text(deck) + opt("enabled", en, true);
    line += opt("rate_hz", rate);
    line += opt("depth", depth);
    line += opt("feedback", fb);
    see(line + opt("mix", mix));
  };
  f.ffi_deck_gater = [](CoreBuffer deck, CoreBuffer en, CoreBuffer rate, CoreBuffer depth, CoreBuffer duty,
                        CoreCallStatus*) {
    std::string line = "gater " + fake_take_text(deck) + opt("enabled", en, true);
    line += opt("rate_hz", rate);
    line += opt("depth", depth);
    see(line + opt("duty_cycle", duty));
  };
  f.ffi_deck_roll = [](CoreBuffer deck, CoreBuffer en, CoreBuffer period, CoreBuffer mix, CoreCallStatus*) {
    std::string line = "roll " + fake_take_text(deck) + opt("enabled", en, true);
    line += opt("period_ms", period);
    see(line + opt("mix", mix));
  };
  f.ffi_effects_reset = [](CoreCallStatus*) { see("effects_reset"); };
  f.ffi_deck_eq = [](CoreBuffer deck, CoreBuffer band, double v, CoreCallStatus*) {
    // The operands of + are evaluated in no fixed order, so the deck's text is taken in a
    // statement of its own, ahead of the band's. The other operations that read two texts do the
    // same.
    const std::string d = fake_take_text(deck);
    // These arguments are not optional, so they stand by position without names: deck, band,
    // value.
    see("eq " + d + " " + fake_take_text(band) + " " + number(v));
  };
  f.ffi_deck_eq_kill = [](CoreBuffer deck, CoreBuffer band, std::int8_t on, CoreCallStatus*) {
    const std::string d = fake_take_text(deck);
    see("eq_kill " + d + " " + fake_take_text(band) + " " + flag(on));
  };
  f.ffi_mixer_deck_volume = [](CoreBuffer deck, double v, CoreCallStatus*) {
    see("deck_volume " + fake_take_text(deck) + " " + number(v));
  };
  f.ffi_mixer_deck_trim = [](CoreBuffer deck, double v, CoreCallStatus*) {
    see("deck_trim " + fake_take_text(deck) + " " + number(v));
  };
  f.ffi_mixer_headphone_cue = [](CoreBuffer deck, std::int8_t on, CoreCallStatus*) {
    see("headphone_cue " + fake_take_text(deck) + " " + flag(on));
  };
  f.ffi_mixer_master_volume = [](double v, CoreCallStatus*) { see("master_volume " + number(v)); };
  f.ffi_mixer_cue_mix = [](double v, CoreCallStatus*) { see("cue_mix " + number(v)); };
  f.ffi_mixer_crossfader = [](double v, CoreCallStatus*) { see("crossfader " + number(v)); };
  // The line starts with "curve", not with the operation's full name, so it is not mistaken for a
  // "crossfader" line.
  f.ffi_mixer_crossfader_curve = [](CoreBuffer curve, CoreCallStatus*) { see("curve " + fake_take_text(curve)); };
}

void installRecordingOps() {
  // A reference, because the assignments below must change the installed table itself; on a copy
  // they would have no effect. Operations not assigned here keep what install_fake_core() gave
  // them.
  auto& f = torvex::test::install_fake_core().fn;
  f.ffi_deck_play = [](CoreBuffer deck, CoreCallStatus*) { see("play " + fake_take_text(deck)); };
  f.ffi_deck_pause = [](CoreBuffer deck, CoreCallStatus*) { see("pause " + fake_take_text(deck)); };
  f.ffi_deck_seek = [](CoreBuffer deck, double s, CoreCallStatus*) {
    see("seek " + fake_take_text(deck) + " " + number(s));
  };
  f.ffi_deck_rate = [](CoreBuffer deck, double rate, CoreCallStatus*) {
    see("rate " + fake_take_text(deck) + " " + number(rate));
  };
  f.ffi_deck_sync = [](CoreBuffer deck, std::int8_t on, CoreCallStatus*) {
    see("sync " + fake_take_text(deck) + " " + flag(on));
  };
  f.ffi_deck_keylock = [](CoreBuffer deck, std::int8_t on, CoreCallStatus*) {
    see("keylock " + fake_take_text(deck) + " " + flag(on));
  };
  f.ffi_deck_stem_level = [](CoreBuffer deck, CoreBuffer stem, double v, CoreCallStatus*) {
    const std::string d = fake_take_text(deck);
    see("stem_level " + d + " " + fake_take_text(stem) + " " + number(v));
  };
  f.ffi_deck_stem_kill = [](CoreBuffer deck, CoreBuffer stem, std::int8_t on, CoreCallStatus*) {
    const std::string d = fake_take_text(deck);
    see("stem_kill " + d + " " + fake_take_text(stem) + " " + flag(on));
  };
  f.ffi_deck_stems_enabled = [](CoreBuffer deck, std::int8_t on, CoreCallStatus*) {
    see("stems_enabled " + fake_take_text(deck) + " " + flag(on));
  };
  f.ffi_deck_load = [](CoreBuffer deck, CoreBuffer path, std::int8_t autoplay, CoreCallStatus*) {
    const std::string d = fake_take_text(deck);
    // The path stands between the deck and the autoplay flag, so the flag is the last character of
    // the line whatever the path contains.
    see("load " + d + " " + fake_take_text(path) + " " + flag(autoplay));
  };
  f.ffi_deck_loop = [](CoreBuffer deck, std::uint32_t beats, std::int8_t on, CoreCallStatus*) {
    // Four beats switched on for deck a give "loop a 4 1".
    see("loop " + fake_take_text(deck) + " " + std::to_string(beats) + " " + flag(on));
  };
  f.ffi_deck_hot_cue = [](CoreBuffer deck, std::uint8_t slot, CoreBuffer action, CoreCallStatus*) {
    const std::string d = fake_take_text(deck);
    // to_string() writes the slot as digits; appended directly, a uint8_t would go in as a single
    // character.
    see("hot_cue " + d + " " + std::to_string(slot) + " " + fake_take_text(action));
    // Unlike the other operations here this one returns a value, so it answers with an empty JSON
    // object.
    return torvex::test::fake_buffer(std::string_view("{}"));
  };
  f.ffi_platter_touch = [](CoreBuffer deck, std::int8_t touched, double rate, CoreCallStatus*) {
    see("platter_touch " + fake_take_text(deck) + " " + flag(touched) + " " + number(rate));
  };
  f.ffi_platter_settings = [](CoreBuffer deck, CoreBuffer feel, std::int8_t noise, CoreCallStatus*) {
    const std::string d = fake_take_text(deck);
    see("platter_settings " + d + " " + fake_take_text(feel) + " " + flag(noise));
  };
  // The mixer's operations go into the same table, so their lines and the deck's share one log.
  installMixerRecordingOps(f);
}

// The rates the model has asked for, per deck: the facade hands only a
// deck's newest rate to the core, so the core's calls alone cannot tell how
// often the views asked. Main thread, as the model asks.
std::array<int, 4> g_rateRequests{};

// The deck's enumerator value is the index, so it has to stay below the array's size of four. The
// counts are not reset when a new engine gets a new core; a test should compare two readings
// instead of expecting a start at zero.
int rateRequestsOf(Deck deck) { return g_rateRequests[static_cast<std::size_t>(deck)]; }

// The facade's core with the library lookups answering nothing, counting the
// rates asked.
class QuietLibraryCore : public torvex::models::FacadeEngineCore {
 public:
  void setRate(Deck deck, double rate) override {
    ++g_rateRequests[static_cast<std::size_t>(deck)];
    // Forwarded after counting, so the request still takes the facade's real path and the count
    // includes rates that the facade later replaces with newer ones.
    FacadeEngineCore::setRate(deck, rate);
  }

  // This and the overrides below answer on the spot without calling the base class, so a lookup
  // made by a view adds no line to the log.
  std::vector<torvex::models::HotCueMark> deckHotCues(Deck) override { return {}; }
  bool ensureLibraryPath(const std::string&) override { return false; }
  std::optional<torvex::models::PathAnalysis> analyzePath(const std::string&) override { return std::nullopt; }
  std::optional<std::string> libraryAll() override { return std::nullopt; }
  std::optional<std::string> librarySearch(const std::string&) override { return std::nullopt; }
};

}  // namespace

// The QML tests' way in and out: they read the recorded lines here and put states into the model
// without a running poll. The setters replace model state directly and record nothing themselves.
// As the class is declared in a .cpp file, its moc output has to be included at the end of the
// file.
class Recorder : public QObject {
  Q_OBJECT

 public:
  explicit Recorder(torvex::models::PerformModel* model) : model_(model) {}

  // Returns a copy and leaves the log as it is, so repeated reads see the same lines until
  // clear().
  Q_INVOKABLE QStringList calls() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    QStringList out;
    for (const std::string& c : g_calls) out << QString::fromStdString(c);
    return out;
  }
  // Empties the lines only; the rate counts behind rateRequests() go on.
  Q_INVOKABLE void clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
  }
  // A deck holding a track of `lengthSeconds` at `positionSeconds`.
  Q_INVOKABLE void setDeck(const QString& side, double positionSeconds, double lengthSeconds, bool playing) {
    const auto deck = torvex::facade::deckFromText(side.toStdString());
    if (!deck) return;
    // Starts from an empty state, so stems or a waveform set earlier are dropped. Call this before
    // setStems() and setWaveform(), which build on the state the deck already has.
    torvex::models::DeckState s;
    torvex::facade::DeckSnapshot snap;
    snap.trackPath = "/music/test.wav";
    // Seconds become frames at 48000 per second: 2.5 s is frame 120000. setWaveform() uses the
    // same rate, which keeps the peaks and the position on one scale.
    snap.positionFrames = positionSeconds * 48000;
    snap.trackLengthFrames = lengthSeconds * 48000;
    snap.playing = playing;
    s.snapshot = snap;
    s.title = "test";
    model_->setDeckForView(*deck, s);
  }
  // The deck's stems as the poll would have adopted them.
  Q_INVOKABLE void setStems(const QString& side, bool enabled, const QVariantList& gains, const QVariantList& kills) {
    const auto deck = torvex::facade::deckFromText(side.toStdString());
    if (!deck) return;
    // Works on a copy of the present state, so the track, position and waveform survive;
    // setDeckForView() then puts the whole state back.
    torvex::models::DeckState s = model_->deck(*deck);
    s.hasStems = true;
    s.stemsEnabled = enabled;
    // Reads at most four gains. A shorter list leaves the remaining stems as they were: [0.5, 1]
    // changes the first two. The kills have a loop of their own, so the two lists may differ in
    // length.
    for (qsizetype i = 0; i < 4 && i < gains.size(); ++i)
      s.stemGains[static_cast<std::size_t>(i)] = gains[i].toDouble();
    for (qsizetype i = 0; i < 4 && i < kills.size(); ++i) s.stemKills[static_cast<std::size_t>(i)] = kills[i].toBool();
    model_->setDeckForView(*deck, s);
  }
  // A waveform of `bins` peaks of 0.5 over the deck's track, at `bpm`.
  Q_INVOKABLE void setWaveform(const QString& side, int bins, double seconds, double bpm) {
    const auto deck = torvex::facade::deckFromText(side.toStdString());
    if (!deck) return;
    torvex::models::DeckState s = model_->deck(*deck);
    auto w = std::make_shared<torvex::facade::WaveformData>();
    // The bin count and the length are cast to unsigned types, so both arguments must be zero or
    // more.
    w->bins.assign(static_cast<std::size_t>(bins), 0.5f);
    w->sampleRate = 48000;
    // Computed from the argument, not from the deck, so pass the length given to setDeck().
    // Fractions of a frame are cut off.
    w->frames = static_cast<std::uint64_t>(seconds * 48000);
    w->bpm = bpm;
    s.waveform = w;
    model_->setDeckForView(*deck, s);
  }
  // A sampler answer of the core, adopted as the poll would.
  Q_INVOKABLE void adoptClips(const QString& json) {
    // JSON that does not decode leaves the sampler unchanged and reports nothing to the test.
    if (auto s = torvex::facade::decodeRecord<torvex::facade::ClipsStateSnapshot>(json.toStdString())) {
      model_->clips()->adopt(*s);
    }
  }
  // How many rates the model has asked for the deck so far.
  Q_INVOKABLE int rateRequests(const QString& side) const {
    const auto deck = torvex::facade::deckFromText(side.toStdString());
    // An unknown side gives 0, the same as a deck no rate was asked for.
    return deck ? rateRequestsOf(*deck) : 0;
  }
  // Whether the sampler holds a typed name of the slot for its delayed push:
  // once it holds none, no push of that name can follow.
  Q_INVOKABLE bool clipNamePending(int slot) const {
    // clips() is declared as a more general type. If the model behind it is not the engine's, the
    // cast gives null and the answer is false.
    const auto* clips = qobject_cast<const torvex::models::EngineClipsModel*>(model_->clips());
    return clips != nullptr && clips->namePushPending(slot);
  }
  // What the next clip load answers: a slot's JSON, or the core's failure.
  Q_INVOKABLE void setClipLoadAnswer(const QString& json) { torvex::test::setClipLoadAnswer(json.toStdString()); }
  Q_INVOKABLE void setClipLoadFailure(const QString& message) {
    torvex::test::setClipLoadFailure(message.toStdString());
  }
  // The mixer state the model starts with, and no editing key.
  Q_INVOKABLE void resetMixer() {
    model_->setMixerForView(torvex::models::MixerUI{});
    // Walks a copy of the set, because setMixerEditing() with false changes the original, and that
    // would invalidate the iteration.
    for (const std::string& key : std::set<std::string>(model_->mixerEditing())) model_->setMixerEditing(key, false);
  }
  Q_INVOKABLE void setVu(double deckAPeak, double deckBPeak, double masterPeak, double limiterDb) {
    // Starts from default levels, so each call replaces the whole reading: whatever is not an
    // argument here goes back to its default.
    torvex::facade::VuLevels vu;
    vu.deckA.peak = static_cast<float>(deckAPeak);
    vu.deckB.peak = static_cast<float>(deckBPeak);
    vu.master.peak = static_cast<float>(masterPeak);
    vu.masterLimiterGainReductionDB = static_cast<float>(limiterDb);
    model_->setVuForView(vu);
  }
  Q_INVOKABLE QStringList editingKeys() const {
    QStringList out;
    // The keys come in the sorted order of the set, not in the order in which editing began.
    for (const std::string& key : model_->mixerEditing()) out << QString::fromStdString(key);
    return out;
  }
  Q_INVOKABLE void emptyDeck(const QString& side) {
    if (const auto deck = torvex::facade::deckFromText(side.toStdString())) {
      // Replaces the whole state, so the title, stems and waveform go together with the track.
      model_->setDeckForView(*deck, torvex::models::DeckState{});
    }
  }

 private:
  // Not owned. It points into Setup's FrontEnd, so the Recorder has to be destroyed before that
  // object.
  torvex::models::PerformModel* model_;
};

// Qt Quick Test finds these slots by name through the meta-object: applicationAvailable() runs
// once, when the application object exists, and qmlEngineAvailable() runs for each engine before
// its test file is loaded. Renaming a slot would silently disconnect it.
class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void applicationAvailable() {
    torvex::test::KeepWindowFocus::install();
    torvex::test::PaceFrames::install();
    torvex::app::configureLook();
    // The table is filled before any model or engine exists, so no call can come ahead of the
    // recording.
    installRecordingOps();
    // The clip operations log through the same see(), so their lines mix with the deck's in true
    // call order.
    torvex::test::installClipRecordingOps(torvex::test::install_fake_core(), &see);
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    namespace m = torvex::models;
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Each test file gets an engine of its own and fresh models; the last
    // engine is gone by now.
    recorder_.reset();
    // After the Recorder, which points into it, and before prefs_ is assigned below, because the
    // FrontEnd holds a plain pointer to the old Preferences.
    front_.reset();
    // The path is the same for every engine of the run, so the object is new but whatever was
    // saved to the file earlier is still there.
    prefs_ = std::make_unique<m::Preferences>(dir_.filePath("preferences.ini"));
    theme_ = std::make_unique<m::Theme>(prefs_.get());
    popouts_ = std::make_unique<m::PanelPopoutState>();
    // Gets a new core and keeps its data in the temporary directory, so a run does not touch the
    // user's own library.
    front_ = std::make_unique<m::test::FrontEnd>(prefs_.get(), std::make_shared<QuietLibraryCore>(), m::steadyClock(),
                                                 dir_.filePath("data").toStdString());
    recorder_ = std::make_unique<Recorder>(&front_->perform);
    // The singletons are plain pointers to objects that were just replaced, so each of them must
    // be set anew here, before the engine loads QML that asks for them.
    m::AppSingleton::instance = &front_->app;
    m::PrefsSingleton::instance = prefs_.get();
    m::ThemeSingleton::instance = theme_.get();
    m::PopoutsSingleton::instance = popouts_.get();
    m::PerformSingleton::instance = &front_->perform;
    m::LibrarySingleton::instance = &front_->library;
    m::WakeWordSingleton::instance = &front_->wake;
    // A registered instance can serve one engine only, so every engine gets a new Recorder and a
    // new registration.
    qmlRegisterSingletonInstance("TorvexTest", 1, 0, "Recorder", recorder_.get());
  }

 private:
  // Declared first and so destroyed last: the directory is removed once the models that use its
  // files are gone.
  QTemporaryDir dir_;
  std::unique_ptr<torvex::models::Preferences> prefs_;
  std::unique_ptr<torvex::models::Theme> theme_;
  std::unique_ptr<torvex::models::PanelPopoutState> popouts_;
  // Declared after prefs_ and before recorder_, so that destruction in reverse order takes the
  // Recorder first, then this, then the preferences it points to.
  std::unique_ptr<torvex::models::test::FrontEnd> front_;
  std::unique_ptr<Recorder> recorder_;
};

// Expands to main(), which creates the Setup object and runs the QML tests under the name
// deck_views.
QUICK_TEST_MAIN_WITH_SETUP(deck_views, Setup)

#include "quick_test_main.moc"
