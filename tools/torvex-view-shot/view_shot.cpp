/*
 * Draws a front-end view over models filled from a JSON state, or over a live data folder, drives
 * it with synthetic input and grabs its image and texts. run() hands over to runView, which
 * installs the process-wide seeds and scripted cores first, then makes the shell, fills its
 * models, shows the window and waits until it is exposed. After that either the ordered steps run,
 * or the single click and pad of the plain mode. Pauses spin a nested event loop, because loading,
 * bindings and repainting go on only while events are handled. The first failure ends the run with
 * its reason in Result::error.
 */
#include "view_shot.h"

#include <QClipboard>
#include <QColor>
#include <QCommandLineParser>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell.h"
#include "assistants/autopilot_model.h"
#include "assistants/copilot_model.h"
#include "assistants/dictation.h"
#include "assistants/quillon_account.h"
#include "assistants/testing/scripted_assistant_cores.h"
#include "assistants/testing/scripted_speech.h"
#include "assistants/voice_settings.h"
#include "settings/mcp_server_panel.h"
#include "shell/app_model.h"
#include "perform/perform_model.h"
#include "shell/chrome_paths.h"
#include "library/library_view_seed.h"
#include "shell/open_panel_script.h"
#include "prep/prep_model.h"
#include "recording/recording_model.h"
#include "prep/rule_sheet_state.h"
#include "prep/smart_crate_rules.h"
#include "settings/recording_settings.h"
#include "prep/testing/scripted_prep_core.h"
#include "settings/settings_model.h"
#include "settings/testing/scripted_midi_core.h"

namespace torvex::viewshot {

namespace {

using models::AppModel;
using models::PerformModel;
using models::DeckState;

// Spins a nested event loop for the given time, so that timers, queued signals and repaints go on
// meanwhile; a plain sleep would hold all of them up. Anything the loop delivers can change the
// item tree, so items should be looked up again after a wait.
void wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// QJsonDocument takes only an object or an array at its top, so a text, a number, a boolean, null
// or an absent key comes out as an empty string. Callers that must keep such values handle them
// before or around this call.
std::string compact(const QJsonValue& value) {
  if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
  if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
  return {};
}

// Tells an absent text from an empty one: a missing key or a value of another type gives nullopt,
// while "" gives an engaged empty string.
std::optional<std::string> optText(const QJsonObject& o, const char* key) {
  if (!o.contains(key) || !o.value(key).isString()) return std::nullopt;
  return o.value(key).toString().toStdString();
}

// The mixer state's members by name ("delayEnabled", "a": {"lowKill": ...}).
models::MixerUI mixerFrom(const QJsonObject& o) {
  using models::MixerUI;
  // Starts from the defaults of MixerUI and overwrites only what the state names. The tables pair
  // each JSON key with a pointer to its member, so a further number or flag needs one more row and
  // no new code.
  MixerUI m;
  const std::pair<const char*, double MixerUI::*> numbers[] = {{"crossfader", &MixerUI::crossfader},
                                                               {"masterVolume", &MixerUI::masterVolume},
                                                               {"cueMix", &MixerUI::cueMix},
                                                               {"filterCutoff", &MixerUI::filterCutoff},
                                                               {"delayTimeMs", &MixerUI::delayTimeMs},
                                                               {"delayFeedback", &MixerUI::delayFeedback},
                                                               {"delayMix", &MixerUI::delayMix},
                                                               {"reverbMix", &MixerUI::reverbMix},
                                                               {"reverbRoom", &MixerUI::reverbRoom},
                                                               {"reverbDamping", &MixerUI::reverbDamping},
                                                               {"flangerMix", &MixerUI::flangerMix},
                                                               {"phaserMix", &MixerUI::phaserMix},
                                                               {"rollPeriodMs", &MixerUI::rollPeriodMs},
                                                               {"gaterRateHz", &MixerUI::gaterRateHz}};
  for (const auto& [key, field] : numbers) {
    if (o.contains(key)) m.*field = o.value(key).toDouble();
  }
  const std::pair<const char*, bool MixerUI::*> flags[] = {
      {"filterEnabled", &MixerUI::filterEnabled}, {"delayEnabled", &MixerUI::delayEnabled},
      {"reverbEnabled", &MixerUI::reverbEnabled}, {"flangerEnabled", &MixerUI::flangerEnabled},
      {"phaserEnabled", &MixerUI::phaserEnabled}, {"rollEnabled", &MixerUI::rollEnabled},
      {"gaterEnabled", &MixerUI::gaterEnabled}};
  for (const auto& [key, field] : flags) {
    if (o.contains(key)) m.*field = o.value(key).toBool();
  }
  if (o.contains("curve")) m.curve = o.value("curve").toString().toStdString();
  if (o.contains("filterType")) m.filterType = o.value("filterType").toString().toStdString();
  for (const auto& [key, ch] : {std::pair<const char*, MixerUI::Channel*>{"a", &m.a}, {"b", &m.b}}) {
    // An absent channel reads as an empty object, so the guards below leave every member of that
    // channel at its default.
    const QJsonObject c = o.value(key).toObject();
    const std::pair<const char*, double MixerUI::Channel::*> channelNumbers[] = {{"volume", &MixerUI::Channel::volume},
                                                                                 {"trimDb", &MixerUI::Channel::trimDb},
                                                                                 {"eqLow", &MixerUI::Channel::eqLow},
                                                                                 {"eqMid", &MixerUI::Channel::eqMid},
                                                                                 {"eqHigh", &MixerUI::Channel::eqHigh}};
    for (const auto& [k, field] : channelNumbers) {
      if (c.contains(k)) ch->*field = c.value(k).toDouble();
    }
    const std::pair<const char*, bool MixerUI::Channel::*> channelFlags[] = {{"cue", &MixerUI::Channel::cue},
                                                                             {"lowKill", &MixerUI::Channel::lowKill},
                                                                             {"midKill", &MixerUI::Channel::midKill},
                                                                             {"highKill", &MixerUI::Channel::highKill}};
    for (const auto& [k, field] : channelFlags) {
      if (c.contains(k)) ch->*field = c.value(k).toBool();
    }
  }
  return m;
}

// The meters: "deckAPeak", "deckBPeak", "masterPeak", "limiterGainReductionDB".
facade::VuLevels vuFrom(const QJsonObject& o) {
  // Unlike the mixer's members, a meter the state leaves out is set to 0 and keeps no default.
  facade::VuLevels v;
  v.deckA.peak = static_cast<float>(o.value("deckAPeak").toDouble());
  v.deckB.peak = static_cast<float>(o.value("deckBPeak").toDouble());
  v.master.peak = static_cast<float>(o.value("masterPeak").toDouble());
  v.masterLimiterGainReductionDB = static_cast<float>(o.value("limiterGainReductionDB").toDouble());
  return v;
}

// Builds one deck's state from its section of the JSON. The nested records go through the facade's
// own decoder, so they are written in the shape that decoder reads, while the plain members are
// read here key by key.
DeckState deckFrom(const QJsonObject& o) {
  DeckState s;
  if (o.contains("snapshot")) s.snapshot = facade::decodeRecord<facade::DeckSnapshot>(compact(o.value("snapshot")));
  if (o.contains("loop")) s.loop = facade::decodeRecord<facade::DeckLoopStateSnapshot>(compact(o.value("loop")));
  if (o.contains("motion")) s.motion = facade::decodeRecord<facade::DeckMotion>(compact(o.value("motion")));
  if (auto t = optText(o, "title")) s.title = *t;
  if (auto t = optText(o, "artist")) s.artist = *t;
  if (o.value("bpm").isDouble()) s.bpm = o.value("bpm").toDouble();
  s.key = optText(o, "key");
  s.loadedPath = optText(o, "loadedPath");
  s.keylock = o.value("keylock").toBool(false);
  s.sync = o.value("sync").toBool(false);
  s.snapshotAt = o.value("snapshotAt").toDouble(0.0);
  s.hasStems = o.value("hasStems").toBool(false);
  s.stemsEnabled = o.value("stemsEnabled").toBool(false);
  // "waveform" in the core's JSON; "camelot" as the core's badge;
  // "hotCues" as {"slot": seconds}; "stemGains", "stemKills" as lists.
  if (o.contains("waveform")) {
    if (auto w = facade::decodeRecord<facade::WaveformData>(compact(o.value("waveform")))) {
      // The waveform is held through a shared pointer to const, so copies of the deck state share
      // one set of data. When decoding fails the pointer stays as it was constructed.
      s.waveform = std::make_shared<const facade::WaveformData>(std::move(*w));
    }
  }
  if (o.contains("camelot")) s.camelot = facade::decodeRecord<facade::CamelotBadge>(compact(o.value("camelot")));
  const QJsonObject cues = o.value("hotCues").toObject();
  // JSON object keys are text, so the slot is parsed from the key: {"2": 31.5} becomes hotCues[2]
  // = 31.5.
  for (auto it = cues.begin(); it != cues.end(); ++it) s.hotCues[it.key().toLongLong()] = it.value().toDouble();
  const QJsonArray gains = o.value("stemGains").toArray();
  // There are four stems: a fifth entry is ignored, and a shorter list leaves the remaining gains
  // at their defaults. The kills below follow the same rule.
  for (qsizetype i = 0; i < gains.size() && i < 4; ++i) s.stemGains[static_cast<std::size_t>(i)] = gains[i].toDouble();
  const QJsonArray kills = o.value("stemKills").toArray();
  for (qsizetype i = 0; i < kills.size() && i < 4; ++i) s.stemKills[static_cast<std::size_t>(i)] = kills[i].toBool();
  return s;
}

// Compares by class name through the meta-object, which also holds for QML types derived from
// ComboBox and needs no private Qt header.
bool isPicker(QQuickItem* item) { return item->inherits("QQuickComboBox"); }

// A field that hides what is typed (TextInput.Password or
// TextInput.PasswordEchoOnEdit): the AcoustID key.
bool isSecret(QQuickItem* item) {
  const QVariant echo = item->property("echoMode");
  // An item without an echoMode property yields an invalid variant; it is no text input and has
  // nothing to hide.
  if (!echo.isValid()) return false;
  const int mode = echo.toInt();
  return mode == 2 || mode == 3;
}

// Walks the item tree depth first, a parent before its children, so the lines come out in the
// order of childItems(). An unnamed or hidden item adds no line of its own, but its children are
// still visited. isVisible() already counts hidden ancestors, so nothing inside a hidden item is
// printed either.
void collectTexts(QQuickItem* item, std::vector<std::pair<QString, QString>>& out) {
  if (item == nullptr) return;
  if (item->isVisible() && !item->objectName().isEmpty()) {
    const QString name = item->objectName();
    if (isSecret(item)) {
      // A secret's text is never printed, only what the field asks for.
      out.emplace_back(name + ".placeholder", item->property("placeholderText").toString());
      // The early return keeps the text and tooltip lines below from running for this item; its
      // children are walked here because the loop at the end is skipped.
      for (QQuickItem* child : item->childItems()) collectTexts(child, out);
      return;
    }
    // A bundled symbol's "text" is its name, with its colour beside it.
    if (item->inherits("torvex::qml::SymbolIcon")) {
      out.emplace_back(name, item->property("name").toString());
      // QColor::name() writes #rrggbb, so a colour's alpha does not show in the texts.
      out.emplace_back(name + ".color", item->property("color").value<QColor>().name());
    }
    // A combo box has no `text` of its own; what it shows is its displayText.
    const QVariant text = isPicker(item) ? item->property("displayText") : item->property("text");
    if (text.isValid()) out.emplace_back(name, text.toString());
    const QVariant tooltip = item->property("tooltip");
    if (tooltip.isValid()) out.emplace_back(name + ".tooltip", tooltip.toString());
    if (isPicker(item)) {
      const int count = item->property("count").toInt();
      for (int i = 0; i < count; ++i) {
        QString option;
        // The options are asked of the picker itself, since the rows of a closed popup need not
        // exist as items in the tree.
        QMetaObject::invokeMethod(item, "textAt", Q_RETURN_ARG(QString, option), Q_ARG(int, i));
        out.emplace_back(name + ".option" + QString::number(i), option);
      }
    }
  }
  for (QQuickItem* child : item->childItems()) collectTexts(child, out);
}

// The clipboard's line comes after those of the window's items, which makes the effect of a copy
// button visible in the texts. It is global to the application and appears even when no item has a
// text.
void collectAllTexts(QQuickWindow* window, std::vector<std::pair<QString, QString>>& out) {
  collectTexts(window->contentItem(), out);
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app != nullptr && app->clipboard() != nullptr) out.emplace_back("clipboard", app->clipboard()->text());
}

// The picker of a name: the item itself, or its ".box".
QQuickItem* findPicker(QQuickItem* root, const QString& name);

// Searches depth first and answers the first visible item of that name, so among delegates that
// share a name the earliest in childItems() order wins. A hidden match is passed over and the
// search goes on, which lets a visible twin be found.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// Tries the name itself first, then the name with ".box", for a control that wraps its combo box.
// An item found under either name that is not a combo box gives null, and runSteps then tries the
// name as a text field or a menu.
QQuickItem* findPicker(QQuickItem* root, const QString& name) {
  QQuickItem* item = findItem(root, name);
  if (item != nullptr && isPicker(item)) return item;
  item = findItem(root, name + ".box");
  return item != nullptr && isPicker(item) ? item : nullptr;
}

// Sends a left press and release at the item's centre to the window, not to the item, so Qt Quick
// does its usual hit testing and whatever lies on top at that point gets the click. Both events
// are delivered before the function returns, though what they set off may still need a wait.
void click(QQuickWindow* window, QQuickItem* item) {
  const QPointF local(item->width() / 2, item->height() / 2);
  const QPointF scene = item->mapToScene(local);
  const QPointF global = window->mapToGlobal(scene.toPoint());
  QMouseEvent press(QEvent::MouseButtonPress, scene, scene, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QGuiApplication::sendEvent(window, &press);
  // On a release the button that changed is Left, but the buttons still held are none; the press
  // above names Left for both.
  QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QGuiApplication::sendEvent(window, &release);
}

// Polls every 10 ms, so 5000 allows up to 500 waits. The limit counts the requested waits, not a
// clock, and can run longer when handling events is slow. The last check catches an exposure that
// came during the final wait.
bool waitExposed(QWindow* window, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (window->isExposed()) return true;
    wait(10);
  }
  return window->isExposed();
}

// {"state": "updateAvailable", "version": ..., "download": ..., "notes": ...}
models::UpdateState updateStateFrom(const QJsonObject& o) {
  using Kind = models::UpdateState::Kind;
  const QString name = o.value("state").toString();
  if (name == "updateAvailable") {
    // The notes stay nullopt unless the state gives a text, so an update without notes differs
    // from one whose notes are empty.
    std::optional<QString> notes;
    if (o.value("notes").isString()) notes = o.value("notes").toString();
    return models::UpdateState::available(o.value("version").toString(), QUrl(o.value("download").toString()), notes);
  }
  // The remaining kinds are matched against UpdateState::name(), so their spelling is kept in one
  // place. A name that matches none, or no name at all, falls through to a default state.
  for (Kind k : {Kind::idle, Kind::checking, Kind::upToDate, Kind::unreachable}) {
    const models::UpdateState s{k, {}, {}, std::nullopt};
    if (s.name() == name) return s;
  }
  return {};
}

// Wider than optText: a seed may be written inline as an object or array, which is made compact,
// or as a text, which passes unchanged. The second form lets a state hand a model JSON exactly as
// typed, even JSON that does not parse. Numbers, booleans and null count as absent.
std::optional<std::string> seedText(const QJsonObject& o, const char* key) {
  if (!o.contains(key)) return std::nullopt;
  const QJsonValue v = o.value(key);
  if (v.isString()) return v.toString().toStdString();
  if (v.isObject() || v.isArray()) return compact(v);
  return std::nullopt;
}

// The library panel's seed of a state (see view_shot.h).
models::LibraryViewSeed librarySeedFrom(const QJsonObject& state) {
  models::LibraryViewSeed seed;
  // Wraps a bare list of rows as {"tracks": [...]}; a value that is not an array becomes an empty
  // list.
  const auto rows = [](const QJsonValue& v) { return compact(QJsonObject{{"tracks", v.toArray()}}); };
  const QJsonObject sidebar = state.value("sidebar").toObject();
  if (sidebar.value("crates").isArray()) {
    const QJsonArray crates = sidebar.value("crates").toArray();
    // The count is derived from the list, so the state cannot contradict itself: two crates give
    // {"count":2,"crates":[...]}. The tags below are wrapped in the same way.
    seed.cratesJson = compact(QJsonObject{{"count", crates.size()}, {"crates", crates}});
  }
  if (sidebar.value("tags").isArray()) {
    const QJsonArray tags = sidebar.value("tags").toArray();
    seed.tagsJson = compact(QJsonObject{{"count", tags.size()}, {"tags", tags}});
  }
  const QJsonValue filter = sidebar.value("filter");
  // Only one filter is seeded: a numeric `crate` wins over a `tag` when both are present.
  if (filter.isObject() && filter.toObject().value("crate").isDouble()) {
    seed.filterCrate = static_cast<std::int64_t>(filter.toObject().value("crate").toInteger());
  } else if (filter.isObject() && filter.toObject().value("tag").isString()) {
    seed.filterTag = filter.toObject().value("tag").toString().toStdString();
  }
  const QJsonObject crateTracks = sidebar.value("crateTracks").toObject();
  for (auto it = crateTracks.begin(); it != crateTracks.end(); ++it) {
    // Crate ids arrive as the text keys of a JSON object and are parsed back to integers; the tags
    // below stay text.
    seed.crateTracksJson[it.key().toLongLong()] = rows(it.value());
  }
  const QJsonObject tagTracks = sidebar.value("tagTracks").toObject();
  for (auto it = tagTracks.begin(); it != tagTracks.end(); ++it) {
    seed.tagTracksJson[it.key().toStdString()] = rows(it.value());
  }
  const QJsonObject importer = state.value("importer").toObject();
  if (importer.value("activeJob").isObject()) seed.activeJobJson = compact(importer.value("activeJob"));
  seed.message = optText(importer, "message");
  return seed;
}

// The preparation model's seed of a state (see view_shot.h): answers as
// compact JSON or as the text given, failures as their messages.
models::PrepViewSeed prepSeedFrom(const QJsonObject& state) {
  // Both maps are keyed by the names the state uses, and neither is checked against the other, so
  // one name may have an answer and a failure at once.
  models::PrepViewSeed seed;
  const QJsonObject prep = state.value("prep").toObject();
  const QJsonObject answers = prep.value("answers").toObject();
  for (auto it = answers.begin(); it != answers.end(); ++it) {
    const QJsonValue v = it.value();
    std::string text;
    if (v.isString()) {
      text = v.toString().toStdString();
    } else if (v.isObject() || v.isArray()) {
      text = compact(v);
    } else {
      // Numbers, booleans and null as JSON writes them inside an array.
      const std::string wrapped = compact(QJsonArray{v});
      text = wrapped.substr(1, wrapped.size() - 2);
    }
    seed.answers[it.key().toStdString()] = std::move(text);
  }
  const QJsonObject failures = prep.value("failures").toObject();
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    // A failure that is not a text becomes one with an empty message.
    seed.failures[it.key().toStdString()] = it.value().toString().toStdString();
  }
  return seed;
}

// The scripted MIDI core of a state (see view_shot.h): each key's answers
// in turn, an object or array answer written compact, a text as it stands.
std::shared_ptr<models::ScriptedMidiCore> midiCoreFrom(const QJsonObject& state) {
  auto core = std::make_shared<models::ScriptedMidiCore>();
  const QJsonObject script = state.value("midiCore").toObject();
  const auto answerText = [](const QJsonValue& v) { return v.isString() ? v.toString().toStdString() : compact(v); };
  for (auto it = script.begin(); it != script.end(); ++it) {
    std::vector<std::string> answers;
    // An array on a key is a sequence of answers, so a single answer that is itself an array has
    // to be nested: [[1,2]] gives one answer "[1,2]", while [1,2] would be read as two.
    if (it.value().isArray()) {
      for (const QJsonValue& a : it.value().toArray()) answers.push_back(answerText(a));
    } else {
      answers.push_back(answerText(it.value()));
    }
    core->setAnswers(it.key().toStdString(), std::move(answers));
  }
  return core;
}

// The seeds of the models the views make themselves (see view_shot.h); the
// scripted MIDI core when not live.
std::shared_ptr<models::ScriptedMidiCore> installSeeds(const QJsonObject& state, bool live) {
  // The seeds are process-wide, so each one is installed on every run, as nullopt when live;
  // otherwise the seed of an earlier run in the same process would stay in force.
  models::LibraryViewSeed::install(live ? std::nullopt : std::optional(librarySeedFrom(state)));
  models::PrepViewSeed::install(live ? std::nullopt : std::optional(prepSeedFrom(state)));
  models::OpenPanelScript::shared().clear();
  // The core is installed for the models and also returned, so that its calls can still be read
  // once the views are gone. It is null when live.
  std::shared_ptr<models::ScriptedMidiCore> midiCore = live ? nullptr : midiCoreFrom(state);
  models::MidiCore::installShared(midiCore);
  // These seeds are cleared first and set again only when the state has their section. They follow
  // the state alone and do not look at `live`, so a state given along with a live folder still
  // seeds them.
  models::SettingsModel::installViewSeed(std::nullopt);
  models::RecordingSettings::installViewSeed(std::nullopt);
  models::RecordingModel::installViewSeed(std::nullopt);
  if (state.value("settings").isObject()) {
    const QJsonObject o = state.value("settings").toObject();
    models::SettingsModel::ViewSeed seed;
    for (const QJsonValue& d : o.value("devices").toArray()) {
      const QJsonObject device = d.toObject();
      seed.devices.push_back({device.value("name").toString().toStdString(), device.value("isDefault").toBool()});
    }
    if (o.value("stats").isObject()) {
      // parseStats reads the statistics inside a "realtime_stats" object, so the state's bare
      // `stats` is wrapped before it is parsed.
      seed.stats = models::SettingsModel::parseStats(compact(QJsonObject{{"realtime_stats", o.value("stats")}}));
    }
    seed.masterSelection = optText(o, "masterSelection");
    seed.cueSelection = optText(o, "cueSelection");
    seed.deviceError = optText(o, "deviceError");
    seed.switching = o.value("switching").toBool(false);
    // A `midi` that is neither a text, an object nor an array reaches parseMidi as an empty text;
    // without the key the seed keeps its default.
    if (o.contains("midi")) seed.midi = models::SettingsModel::parseMidi(seedText(o, "midi").value_or(""));
    models::SettingsModel::installViewSeed(std::move(seed));
    // The recording settings are seeded from the same `settings` section, so giving that section
    // always installs both seeds, with "{}" as the configuration when none is named.
    models::RecordingSettings::ViewSeed config;
    config.configJson = seedText(o, "recordingConfig").value_or("{}");
    config.error = optText(o, "recordingError");
    models::RecordingSettings::installViewSeed(std::move(config));
  }
  models::VoiceSettingsModel::installViewSeed(std::nullopt);
  models::QuillonAccountModel::installViewSeed(std::nullopt);
  models::McpServerPanelModel::installViewSeed(std::nullopt);
  if (state.value("voice").isObject()) {
    const QJsonObject o = state.value("voice").toObject();
    models::VoiceSettingsModel::ViewSeed seed;
    // The guards leave the seed's own default text in place for a key the state does not name; the
    // errors further down are simply absent then.
    if (auto t = seedText(o, "config")) seed.configJson = *t;
    if (auto t = seedText(o, "announceStatus")) seed.announceStatusJson = *t;
    if (auto t = seedText(o, "wakeState")) seed.wakeStateJson = *t;
    seed.saveError = optText(o, "saveError");
    seed.keyError = optText(o, "keyError");
    seed.testError = optText(o, "testError");
    seed.wakeError = optText(o, "wakeError");
    models::VoiceSettingsModel::installViewSeed(std::move(seed));
  }
  if (state.value("account").isObject()) {
    const QJsonObject o = state.value("account").toObject();
    models::QuillonAccountModel::ViewSeed seed;
    if (auto t = seedText(o, "status")) seed.statusJson = *t;
    if (auto t = seedText(o, "start")) seed.startJson = *t;
    if (auto t = seedText(o, "poll")) seed.pollJson = *t;
    seed.startError = optText(o, "startError");
    models::QuillonAccountModel::installViewSeed(std::move(seed));
  }
  if (state.value("mcp").isObject()) {
    const QJsonObject o = state.value("mcp").toObject();
    models::McpServerPanelModel::ViewSeed seed;
    if (auto t = seedText(o, "status")) seed.statusJson = *t;
    seed.actionError = optText(o, "actionError");
    models::McpServerPanelModel::installViewSeed(std::move(seed));
  }
  if (state.value("recording").isObject()) {
    const QJsonObject o = state.value("recording").toObject();
    models::RecordingModel::ViewSeed seed;
    if (auto status = seedText(o, "status")) seed.statusJson = *status;
    if (auto sessions = seedText(o, "sessions")) seed.sessionsJson = *sessions;
    seed.lastError = optText(o, "lastError");
    seed.busy = o.value("busy").toBool(false);
    seed.copiedSessionId = optText(o, "copiedSessionId");
    models::RecordingModel::installViewSeed(std::move(seed));
  }
  return midiCore;
}

// File URLs dropped on the middle of an item, as a file manager's drag
// delivers them: enter, move, drop. Answers "drop<TAB>item<TAB>taken" or
// "...refused", or the reason it could not run.
std::optional<QString> dropOn(QQuickWindow* window, const QString& argument, QString& line) {
  const qsizetype eq = argument.indexOf('=');
  // Catches both a missing '=' (-1) and an empty item name (0). The split is at the first '=', so
  // later ones stay in the path, while a comma always separates two paths.
  if (eq <= 0) return "--drop wants item=path,path..., not " + argument;
  const QString name = argument.left(eq);
  QQuickItem* target = findItem(window->contentItem(), name);
  if (target == nullptr) return "no item named " + name;
  QList<QUrl> urls;
  for (const QString& path : argument.mid(eq + 1).split(',', Qt::SkipEmptyParts)) urls.push_back(QUrl::fromLocalFile(path));
  // The events hold only a pointer to the mime data, so it has to outlive all three sends below.
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
  // Qt Quick settles which items take a drag while it enters and moves; a drop sent alone would
  // find no receiver.
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QGuiApplication::sendEvent(window, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QGuiApplication::sendEvent(window, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QGuiApplication::sendEvent(window, &drop);
  // A refused drop is an answer, not a failure: the line says so and the steps go on. Only a
  // malformed argument or an item that is not found ends them.
  line = "drop\t" + name + "\t" + (drop.isAccepted() ? "taken" : "refused");
  return std::nullopt;
}

// A menu's item by its text, triggered as a person's pick triggers it;
// the reason when there is no such menu or item.
std::optional<QString> chooseMenuItem(QQuickWindow* window, const QString& name, const QString& text) {
  QObject* menu = nullptr;
  // A Menu is a QObject and not an item, so findItem cannot see it and the object tree is searched
  // instead. Other objects of the same name are passed over, and the last menu found is used.
  for (QObject* candidate : window->contentItem()->findChildren<QObject*>(name)) {
    if (candidate->inherits("QQuickMenu")) menu = candidate;
  }
  if (menu == nullptr) return "no picker or menu named " + name;
  const int count = menu->property("count").toInt();
  for (int i = 0; i < count; ++i) {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
    // Texts must match exactly. Entries without a text, such as separators, are skipped by the
    // same test.
    if (item == nullptr || item->property("text").toString() != text) continue;
    // Emits the item's signal directly, so the menu does not have to be open for it.
    QMetaObject::invokeMethod(item, "triggered");
    return std::nullopt;
  }
  return "the menu " + name + " has no item " + text;
}

// The open panels asked since the last call, as "panel<TAB>title<TAB>proposed name".
void takePanelLines(std::size_t& seen, std::vector<QString>& lines) {
  // `seen` belongs to the caller and marks how far asked() has been reported, so each panel gets
  // one line however often this is called.
  const auto& asked = models::OpenPanelScript::shared().asked();
  for (; seen < asked.size(); ++seen) lines.push_back("panel\t" + asked[seen].title + "\t" + asked[seen].proposedName);
}

// Runs the steps in order; the first that cannot run ends them with its reason.
// The resource of the view `name` ("DeckView") in one of the front end's
// modules; empty when there is none.
QString viewResource(const QString& name) {
  // Searches all the modules below that root and takes the first file of the name, so two views of
  // one name in different modules cannot be told apart here.
  QDirIterator it(QStringLiteral(":/qt/qml/TorvexDJ"), {name + ".qml"}, QDir::Files, QDirIterator::Subdirectories);
  return it.hasNext() ? it.next() : QString();
}

// Whether the view's source declares a `side` property.
bool declaresSide(const QString& resource) {
  QFile f(resource);
  if (!f.open(QIODevice::ReadOnly)) return false;
  // Matches the declaration in the source text: `property string side` and `required property
  // string side` count, an alias or a property of another type does not. A file that cannot be
  // opened counts as not declaring it.
  static const QRegularExpression side(QStringLiteral(R"(\bproperty\s+string\s+side\b)"));
  return side.match(QString::fromUtf8(f.readAll())).hasMatch();
}

// An empty answer means that each step ran. What was gathered before a failure stays in `texts`
// and `lines`, so the caller can still print it.
QString runSteps(QQuickWindow* window, PerformModel& model, const std::vector<Step>& steps,
                 std::vector<std::pair<QString, QString>>& texts, std::vector<QString>& lines) {
  int snapshots = 0;
  std::size_t panelsSeen = 0;
  for (const Step& step : steps) {
    // Lists the panels opened by the step before, so that their lines stand ahead of this step's
    // own; the call after the loop does the same for the last step.
    takePanelLines(panelsSeen, lines);
    switch (step.kind) {
      case Step::Kind::pick: {
        std::vector<QString> answers;
        // Empty parts are kept on purpose, unlike in dropOn: "a.wav,,b.wav" makes three answers,
        // the middle one a cancel. Since answers serve the next panels, a pick has to stand before
        // the click that opens them.
        for (const QString& path : step.argument.split(',')) answers.push_back(path);
        models::OpenPanelScript::shared().append(answers);
        break;
      }
      case Step::Kind::drop: {
        QString line;
        if (auto failure = dropOn(window, step.argument, line)) return *failure;
        lines.push_back(line);
        // A short pause lets the handlers and bindings settle, so that the next step or snapshot
        // sees the result; click and choose pause in the same way.
        wait(100);
        break;
      }
      case Step::Kind::wait:
        wait(step.argument.toInt());
        break;
      case Step::Kind::texts:
        // Each snapshot opens with a numbered marker line.
        texts.emplace_back("#texts", QString::number(++snapshots));
        collectAllTexts(window, texts);
        break;
      case Step::Kind::click: {
        QQuickItem* target = findItem(window->contentItem(), step.argument);
        if (target == nullptr) return "no item named " + step.argument;
        click(window, target);
        wait(100);
        break;
      }
      case Step::Kind::choose: {
        const qsizetype eq = step.argument.indexOf('=');
        if (eq <= 0) return "--choose wants picker=option, not " + step.argument;
        const QString name = step.argument.left(eq);
        const QString text = step.argument.mid(eq + 1);
        QQuickItem* picker = findPicker(window->contentItem(), name);
        if (picker == nullptr) {
          // A menu's item of that text, else a text field takes the text as if
          // it had been typed.
          QQuickItem* field = findItem(window->contentItem(), name);
          if (field != nullptr && field->inherits("QQuickTextInput")) {
            field->setProperty("text", text);
            // Setting the property does not raise textEdited, which TextInput emits for a person's
            // edits only, so it is invoked by hand for the handlers that listen to it.
            QMetaObject::invokeMethod(field, "textEdited");
          } else if (auto failure = chooseMenuItem(window, name, text)) {
            return *failure;
          }
          wait(100);
          break;
        }
        int index = -1;
        const int count = picker->property("count").toInt();
        // Ends at the first match, so among options of equal text the earliest is chosen.
        for (int i = 0; i < count && index < 0; ++i) {
          QString option;
          QMetaObject::invokeMethod(picker, "textAt", Q_RETURN_ARG(QString, option), Q_ARG(int, i));
          if (option == text) index = i;
        }
        if (index < 0) return "the picker " + name + " has no option " + text;
        // What a person's pick does: the picker announces the activated option.
        QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, index));
        wait(100);
        break;
      }
      case Step::Kind::play: {
        const qsizetype eq = step.argument.indexOf('=');
        // The deck's name is parsed only when there is one before the '='; an unknown name and a
        // missing '=' end in the same message.
        const auto deck = eq > 0 ? facade::deckFromText(step.argument.left(eq).toStdString()) : std::nullopt;
        if (!deck) return "--play wants deck=path, not " + step.argument;
        const QString path = step.argument.mid(eq + 1);
        model.loadFile(QUrl::fromLocalFile(path), *deck);
        QElapsedTimer timer;
        timer.start();
        // A deck counts as loaded once its snapshot reports a track length above zero; no snapshot
        // or no length counts as not yet. The loop below looks every 20 ms for up to 15 seconds,
        // spinning events so that the model can update.
        const auto loaded = [&] {
          const auto& snapshot = model.deck(*deck).snapshot;
          return snapshot && snapshot->trackLengthFrames.value_or(0.0) > 0.0;
        };
        while (!loaded() && timer.elapsed() < 15000) wait(20);
        // Asks the deck again and not the timer, since the track may have arrived during the last
        // wait.
        if (!loaded()) return "deck " + step.argument.left(eq) + " did not load " + path;
        model.togglePlay(*deck);
        break;
      }
    }
  }
  takePanelLines(panelsSeen, lines);
  return {};
}

// The workspace's section by its case name: the main window switches to
// PREP first; then the section's sidebar row is pressed.
std::optional<QString> chooseSection(QQuickWindow* window, const QString& section) {
  // A workspace drawn on its own may have no item "content"; the mode switch is then skipped and
  // the section's row is looked for directly.
  if (QQuickItem* content = findItem(window->contentItem(), "content")) {
    if (content->property("mode").toString() != "PREP") {
      content->setProperty("mode", "PREP");
      // Gives the PREP view time to come up; before that the section's row may not be there to be
      // found.
      wait(200);
    }
  }
  // The case name becomes part of the item's name: `crates` looks for "prep.section.crates".
  QQuickItem* row = findItem(window->contentItem(), "prep.section." + section);
  if (row == nullptr) return "no workspace section " + section;
  click(window, row);
  return std::nullopt;
}

// The crates screen's rule sheet and crate detail from a state (see
// view_shot.h): the sheet opened for its mode with its name, "all"/"any" and
// rows; the detail's picker opened with its query searched and its ticks.
std::optional<QString> applyCratesState(QQuickWindow* window, const QJsonObject& state, bool onItsOwn) {
  const QJsonObject sheet = state.value("ruleSheet").toObject();
  const QJsonObject detail = state.value("crateDetail").toObject();
  QQuickItem* screen = findItem(window->contentItem(), "crates");
  if (screen == nullptr) {
    // A missing crates screen matters only when the state asks something of it, since this runs
    // for every view that is drawn.
    if (sheet.isEmpty() && detail.isEmpty()) return std::nullopt;
    return QString("no crates screen");
  }
  auto* prep = screen->property("model").value<models::PrepModel*>();
  if (prep == nullptr) return QString("the crates screen has no model");
  // Drawn on its own, the screen loads its lists as the workspace does when
  // the section is chosen.
  if (onItsOwn) {
    prep->refreshCrates();
    prep->refreshTags();
    wait(200);
  }
  if (detail.contains("select")) {
    // The selection comes first and is given time, because the detail looked up below depends on a
    // selected crate.
    prep->selectCrate(detail.value("select").toVariant());
    wait(200);
  }
  if (detail.contains("searchQuery")) {
    QQuickItem* d = findItem(window->contentItem(), "crateDetail");
    if (d == nullptr) return QString("no crate detail (select a crate first)");
    d->setProperty("showPicker", true);
    d->setProperty("searchQuery", detail.value("searchQuery").toString());
    // `search` is called once the query is in place. The ticks are then set as one whole list, so
    // a state without `picked` clears them.
    QMetaObject::invokeMethod(d, "search");
    d->setProperty("pickedTrackIds", detail.value("picked").toArray().toVariantList());
    wait(200);
  }
  if (sheet.isEmpty()) return std::nullopt;
  QVariantMap mode;
  mode.insert("parentId", sheet.value("parentId").toVariant());
  // Only the mode "edit" passes the crate on; any other leaves the entry empty, and `parentId` is
  // empty too when the state has none.
  mode.insert("crate", sheet.value("mode").toString() == "edit" ? sheet.value("crate").toObject().toVariantMap()
                                                                  : QVariant());
  screen->setProperty("ruleSheet", mode);
  wait(200);
  // The sheet is reached through its loader, whose `item` is null until it has loaded. The null
  // checks run along the chain, so each way of not opening ends in the one message below.
  QQuickItem* loader = findItem(window->contentItem(), "crates.sheetLoader");
  QObject* dialog = loader == nullptr ? nullptr : loader->property("item").value<QObject*>();
  auto* rules = dialog == nullptr ? nullptr : dialog->property("ruleState").value<models::RuleSheetState*>();
  if (rules == nullptr) return QString("the rule sheet did not open");
  if (sheet.contains("name")) dialog->setProperty("crateName", sheet.value("name").toString());
  namespace r = models::smart_crate_rule_sheet;
  const QJsonArray rows = sheet.value("rows").toArray();
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i);
    // Rows the sheet already has are reused and further ones added as needed: with one row present
    // and three given, rows 1 and 2 are added. Rows beyond those the state gives are left alone.
    if (row >= rules->count()) rules->addRow();
    const QJsonObject o = rows.at(i).toObject();
    // A row without a `field` is a "bpm" rule; an id that is not known ends the setup with its
    // name.
    const auto field = r::fieldFromId(o.value("field").toString("bpm").toStdString());
    if (!field) return "no rule field " + o.value("field").toString();
    const auto fields = r::allFields();
    // The setters take a position in the list and not an id, so the field is looked up in
    // allFields() and the operator, further down, in the list of its field.
    rules->setField(row, static_cast<int>(std::find(fields.begin(), fields.end(), *field) - fields.begin()));
    if (o.contains("op")) {
      const auto op = r::opFromId(o.value("op").toString().toStdString());
      // The operators on offer depend on the field, which is why the field is set first. An
      // operator that is known but not offered for this field fails just like an unknown one.
      const auto ops = r::operators(*field);
      const auto at = op ? std::find(ops.begin(), ops.end(), *op) : ops.end();
      if (at == ops.end()) return "no operator " + o.value("op").toString() + " for " + o.value("field").toString();
      rules->setOp(row, static_cast<int>(at - ops.begin()));
    }
    // The values have to be texts in the state: "120" is written as 120, whereas the number 120,
    // like an absent value, writes an empty text.
    rules->setV1(row, o.value("v1").toString());
    rules->setV2(row, o.value("v2").toString());
  }
  if (sheet.contains("matchAll")) rules->setMatchAll(sheet.value("matchAll").toBool(true));
  wait(300);
  return std::nullopt;
}

// The playlists screen's detail from a state (see view_shot.h): the playlist
// selected, its picker opened with its query searched and its ticks.
std::optional<QString> applyPlaylistState(QQuickWindow* window, const QJsonObject& state) {
  const QJsonObject detail = state.value("playlistDetail").toObject();
  if (detail.isEmpty()) return std::nullopt;
  QQuickItem* screen = findItem(window->contentItem(), "playlists");
  auto* prep = screen == nullptr ? nullptr : screen->property("model").value<models::PrepModel*>();
  // One test covers both a missing screen and a screen whose `model` is not a PrepModel.
  if (prep == nullptr) return QString("no playlists screen with a model");
  prep->selectPlaylist(detail.value("select").toVariant());
  wait(300);
  QQuickItem* d = findItem(window->contentItem(), "playlists.detailView");
  if (d == nullptr) return QString("no playlist detail (select a listed playlist)");
  d->setProperty("showPicker", true);
  d->setProperty("searchQuery", detail.value("searchQuery").toString());
  QMetaObject::invokeMethod(d, "search");
  wait(200);
  for (const QJsonValue id : detail.value("picked").toArray()) {
    // The ticks go through the view's own function, one id at a time. A function written in QML
    // takes its untyped parameters as QVariant, hence the Q_ARG type.
    QMetaObject::invokeMethod(d, "pick", Q_ARG(QVariant, id.toVariant()));
  }
  wait(200);
  return std::nullopt;
}

}  // namespace

// Calls an image blank when all the sampled pixels equal the one in the corner. Every second pixel
// of every second row is read, so a 4x4 image is judged by (0,0), (2,0), (0,2) and (2,2). A window
// filled with a single colour therefore counts as a failed grab.
bool isBlank(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return true;
}

namespace {

// Shared with the models that use these cores, so the calls can still be read after a run has
// ended. Both pointers are null after a live run.
struct ScriptedCores {
  std::shared_ptr<models::ScriptedCopilotCore> copilot;
  std::shared_ptr<models::ScriptedAutopilotCore> autopilot;
};

ScriptedCores& scriptedCores() {
  static ScriptedCores cores;
  return cores;
}

}  // namespace

// Meant to be read after run(), which replaces the cores. The copilot's calls come first and the
// autopilot's after them, so the order says nothing about how the two interleaved.
std::vector<QString> scriptedCalls() {
  std::vector<QString> calls;
  const ScriptedCores& cores = scriptedCores();
  if (cores.copilot) {
    for (const std::string& call : cores.copilot->calls()) calls.push_back("copilot\t" + QString::fromStdString(call));
  }
  if (cores.autopilot) {
    for (const std::string& call : cores.autopilot->calls()) calls.push_back("autopilot\t" + QString::fromStdString(call));
  }
  return calls;
}

namespace {

// One whole run, from reading the state to the grab. The core is handed out through `midiCore`
// because the shell and the views are locals here and end with this function, while the caller
// still wants the calls they make on the way out.
Result runView(const Options& options, std::shared_ptr<models::ScriptedMidiCore>& midiCore) {
  Result result;
  QJsonObject state;
  if (!options.statePath.isEmpty()) {
    QFile file(options.statePath);
    if (!file.open(QIODevice::ReadOnly)) {
      result.error = "cannot read " + options.statePath;
      return result;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Refuses a text that does not parse as well as one that parses to an array. Without a state
    // path the state stays an empty object, and the models keep their defaults.
    if (!doc.isObject()) {
      result.error = "the state is not a JSON object: " + parseError.errorString();
      return result;
    }
    state = doc.object();
  }

  const bool live = !options.liveDir.isEmpty();
  // Has to come before the shell and the views are made, so that the models they create find the
  // seeds in place.
  midiCore = installSeeds(state, live);
  // The copilot's and the autopilot's cores: scripted from the state unless live.
  ScriptedCores& cores = scriptedCores();
  // Drops the cores of an earlier run, so that scriptedCalls() does not report them after a live
  // one.
  cores = {};
  if (!live) {
    cores.copilot = std::make_shared<models::ScriptedCopilotCore>();
    cores.copilot->script(compact(state.value("copilot")));
    cores.autopilot = std::make_shared<models::ScriptedAutopilotCore>();
    cores.autopilot->script(compact(state.value("autopilot")));
    models::CopilotCore::install(cores.copilot);
    models::AutopilotCore::install(cores.autopilot);
    models::CopilotModel::shared().setCore(cores.copilot);
    models::AutopilotModel::shared().setCore(cores.autopilot);
  }
  // Holds this run's preferences, so the user's own file is neither read nor changed. Declared
  // before the shell, it is destroyed, and its folder deleted, after the shell has gone.
  QTemporaryDir prefsDir;
  app::ShellOptions shellOptions;
  if (live) {
    models::ChromePaths::useDataDir(options.liveDir.toStdString());
    shellOptions.dataDir = options.liveDir.toStdString();
  }
  // Only the main window lets the shell start the model; a single live view starts it explicitly
  // further down, so that it is started once in either case.
  shellOptions.startModel = live && options.view == "main";
  shellOptions.preferencesPath = prefsDir.filePath("preferences.ini");
  shellOptions.initialSize = options.size;
  if (state.value("app").isObject()) shellOptions.appEntries = state.value("app").toObject().toVariantMap();
  app::Shell shell(std::move(shellOptions));
  if (state.value("updates").isObject()) shell.updates().setStateForView(updateStateFrom(state.value("updates").toObject()));

  // The preferences are set before any window is loaded, so that the views come up with them.
  const QJsonObject prefs = state.value("prefs").toObject();
  for (auto it = prefs.begin(); it != prefs.end(); ++it) shell.preferences().setValue(it.key(), it.value().toVariant());
  const QJsonObject popouts = state.value("popouts").toObject();
  for (auto it = popouts.begin(); it != popouts.end(); ++it) {
    shell.popouts().setProperty(it.key().toUtf8().constData(), it.value().toBool());
  }
  // Emitted by hand once the whole set is written, and also when the state names no popout.
  Q_EMIT shell.popouts().changed();

  AppModel& app = shell.model();
  PerformModel& model = shell.perform();
  // Does for a single view what startModel arranges for the main window.
  if (live && options.view != "main") {
    app.start();
    shell.applyBootChrome();
  }
  if (!live) app.setRunningForView(
      state.value("running").toBool(false), state.value("abiVersion").toInt(0),
      state.contains("deviceName") ? state.value("deviceName").toString().toStdString() : std::string("\u2014"));
  const std::array<std::pair<const char*, facade::Deck>, 4> decks = {
      {{"deckA", facade::Deck::a}, {"deckB", facade::Deck::b}, {"deckC", facade::Deck::c}, {"deckD", facade::Deck::d}}};
  for (const auto& [key, deck] : decks) {
    // A deck without a section in the state is left as the model made it.
    if (state.value(key).isObject()) model.setDeckForView(deck, deckFrom(state.value(key).toObject()));
  }
  if (state.value("mixer").isObject()) model.setMixerForView(mixerFrom(state.value("mixer").toObject()));
  if (state.value("vu").isObject()) model.setVuForView(vuFrom(state.value("vu").toObject()));
  if (state.value("tracks").isArray()) {
    std::vector<facade::Track> tracks;
    for (const QJsonValue& row : state.value("tracks").toArray()) {
      // A row that does not decode is dropped and the rest are kept. An empty `tracks` installs an
      // empty list, while leaving the key out does not touch the library.
      if (auto t = facade::decodeRecord<facade::Track>(compact(row))) tracks.push_back(*t);
    }
    shell.library().setTracksForView(std::move(tracks));
  }

  if (state.value("wake").isObject()) {
    const QJsonObject w = state.value("wake").toObject();
    facade::WakeWordState wake;
    wake.enabled = w.value("enabled").toBool(false);
    wake.running = w.value("running").toBool(false);
    wake.phase = w.value("phase").toString().toStdString();
    if (w.value("device").isString()) wake.device = w.value("device").toString().toStdString();
    if (w.value("error").isString()) wake.error = w.value("error").toString().toStdString();
    shell.wakeWord().setStateForView(wake);
  }
  const QJsonObject copilotState = state.value("copilot").toObject();
  if (!live && copilotState.value("draft").isString()) {
    models::CopilotModel::shared().setDraft(copilotState.value("draft").toString());
  }

  if (state.value("query").isString()) shell.library().setQuery(state.value("query").toString().toStdString());

  if (state.value("clips").isObject()) {
    if (auto clips = facade::decodeRecord<facade::ClipsStateSnapshot>(compact(state.value("clips")))) {
      model.clips()->adopt(*clips);
    }
  }

  // A plain pointer: the window comes from the shell for "main" and otherwise from `view` below,
  // and must not be deleted through this one.
  QQuickWindow* window = nullptr;
  // Declared before the view, so that the view (and its bindings to the
  // model) goes first.
  std::unique_ptr<models::PrepModel> prepModel;
  std::unique_ptr<models::Dictation> dictation;
  std::unique_ptr<QQuickView> view;
  if (options.view == "main") {
    shell.showMain();
    window = shell.mainWindow();
    if (window == nullptr) {
      result.error = "the main window did not load";
      return result;
    }
  } else {
    // Uses the shell's engine, so the view sees the same types and context as the main window's.
    // The engine stays the shell's.
    view = std::make_unique<QQuickView>(&shell.engine(), nullptr);
    // A view of a module by name (the resource under qrc:/qt/qml/TorvexDJ
    // whose file it is), or a QML file by path.
    const QString file = viewResource(options.view);
    // viewResource answers a path that starts with ":/", so putting "qrc" in front makes it a qrc
    // URL. A name found in no module is taken as a file path, so a misspelt view ends in the "did
    // not load" error below.
    const QUrl source = options.view.endsWith(".qml") || file.isEmpty() ? QUrl::fromLocalFile(options.view)
                                                                        : QUrl("qrc" + file);
    // A view that declares a side takes it, the pad inspector its slot.
    QVariantMap initial;
    // The option has the default "a", so a side is present even when none was asked for; the check
    // of the source keeps it from views without such a property.
    if (!options.side.isEmpty() && !file.isEmpty() && declaresSide(file)) initial.insert("side", options.side);
    if (options.view == "PadInspector" && options.slot >= 0) initial.insert("slotIndex", options.slot);
    // The preparation screens take the workspace's model, made as the
    // content view makes it (over the seed when not live).
    if (file.startsWith(":/qt/qml/TorvexDJ/Prep/")) {
      prepModel = std::make_unique<models::PrepModel>();
      prepModel->setPreferences(&shell.preferences());
      initial.insert("model", QVariant::fromValue(prepModel.get()));
    }
    // The dictation button takes a dictation over a scripted recogniser,
    // listening with the seed's transcript and level when it says so.
    std::shared_ptr<models::testing::ScriptedSpeech> speech;
    if (state.value("dictation").isObject()) {
      const QJsonObject o = state.value("dictation").toObject();
      speech = std::make_shared<models::testing::ScriptedSpeech>();
      if (auto error = optText(o, "beginError")) speech->failBeginWith(QString::fromStdString(*error));
      // The runner calls each job at once on this thread, so the dictation's work is done in order
      // and without a background thread.
      dictation = std::make_unique<models::Dictation>(
          speech, [](std::function<void()> job) { job(); }, nullptr, nullptr, nullptr);
      if (o.value("press").toBool(false)) {
        dictation->press();
        // Waits up to 50 times 10 ms for the set-up to end before the transcript and the levels
        // are fed in.
        for (int i = 0; i < 50 && dictation->settingUp(); ++i) wait(10);
        if (auto partial = optText(o, "partial")) speech->result(QString::fromStdString(*partial));
        for (int i = 0; i < o.value("buffers").toInt(0); ++i) speech->buffer(o.value("rms").toDouble(0.0));
        wait(50);
      }
      initial.insert("voice", QVariant::fromValue(static_cast<QObject*>(dictation.get())));
    }
    // Initial properties apply while the root object is being created, so they must be set before
    // setSource(); given later they would miss required properties and first bindings.
    view->setInitialProperties(initial);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(shell.theme().bg());
    view->setSource(source);
    if (view->status() != QQuickView::Ready || view->rootObject() == nullptr) {
      result.error = "the view " + options.view + " did not load";
      return result;
    }
    QQuickItem* root = view->rootObject();
    // Without a given size the view takes its implicit one, but at least 200 by 60: an implicit
    // 150x90 becomes 200x90, and a view without an implicit size 200x60.
    const QSize natural(qMax(200, qRound(root->implicitWidth())), qMax(60, qRound(root->implicitHeight())));
    view->resize(options.size.isValid() ? options.size : natural);
    view->show();
    window = view.get();
  }

  if (!waitExposed(window, 5000)) {
    result.error = "the window was never shown";
    return result;
  }
  // Sent only once the window is up, and never when live, so that the turn runs against the
  // scripted core.
  if (!live && copilotState.value("send").isString()) {
    models::CopilotModel::shared().sendText(copilotState.value("send").toString());
  }
  wait(options.waitMs);
  if (!options.section.isEmpty()) {
    if (const auto failure = chooseSection(window, options.section)) {
      result.error = *failure;
      return result;
    }
    wait(options.waitMs);
  }
  // The last argument is true for a view drawn alone, where no workspace has loaded the screen's
  // lists.
  if (const auto failure = applyCratesState(window, state, options.view != "main")) {
    result.error = *failure;
    return result;
  }
  if (const auto failure = applyPlaylistState(window, state)) {
    result.error = *failure;
    return result;
  }
  if (!options.steps.empty()) {
    const QString failure = runSteps(window, model, options.steps, result.texts, result.lines);
    result.windowSize = window->size();
    // Grabbed before the failure is looked at, so that a run whose steps broke off still leaves a
    // picture of where it stopped. In this mode the texts are those of the --texts steps alone;
    // none are collected at the end.
    result.image = window->grabWindow();
    if (!failure.isEmpty()) {
      result.error = failure;
      return result;
    }
    result.ok = !isBlank(result.image);
    if (!result.ok) result.error = "the grabbed image is blank";
    return result;
  }
  // The plain mode, reached only without steps: one click, then the pad's inspector, then the
  // grab.
  if (!options.click.isEmpty()) {
    QQuickItem* target = findItem(window->contentItem(), options.click);
    if (target == nullptr) {
      result.error = "no item named " + options.click;
      return result;
    }
    click(window, target);
    wait(options.waitMs);
  }
  // The inspector drawn as its own view has already taken the slot as an initial property; in
  // other views the pad named after it, "pad3" for slot 3, is told to open it.
  if (options.slot >= 0 && options.view != "PadInspector") {
    QQuickItem* pad = findItem(window->contentItem(), "pad" + QString::number(options.slot));
    if (pad == nullptr) {
      result.error = "no pad " + QString::number(options.slot);
      return result;
    }
    pad->setProperty("showInspector", true);
    wait(options.waitMs);
  }
  result.windowSize = window->size();
  result.image = window->grabWindow();
  // Collected whether or not they will be printed, and before the blank check, so a failed grab
  // still returns the texts.
  collectAllTexts(window, result.texts);
  if (isBlank(result.image)) {
    result.error = "the grabbed image is blank";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace

// The defaults carry meaning further on: "main" is the view drawn when none is named, and a slot
// of -1 means that no pad was asked for. The default wait is taken from Options, so that it is
// stated in one place.
void declareOptions(QCommandLineParser& parser) {
  parser.addHelpOption();
  parser.addOption({"view", "view to draw (main, DeckView, HeaderBar ...)", "T", "main"});
  parser.addOption({"side", "deck side for deck views", "x", "a"});
  parser.addOption({"slot", "sampler slot whose pad opens its inspector", "n", "-1"});
  parser.addOption({"state", "JSON state of the application model", "s.json"});
  parser.addOption({"click", "objectName of an item to click", "name"});
  parser.addOption({"wait", "milliseconds to wait before the grab", "ms", QString::number(Options{}.waitMs)});
  parser.addOption({"size", "window size before it is shown", "WxH"});
  parser.addOption({"out", "PNG file to write", "p.png"});
  parser.addOption({"texts", "print objectName<TAB>text of the visible items"});
  parser.addOption({"live", "start the application model on this data folder", "DIR"});
  parser.addOption({"play", "load a file onto a deck and play it (steps)", "deck=path"});
  parser.addOption({"choose", "pick a picker's option by its text (steps)", "picker=text"});
  parser.addOption({"drop", "drop file URLs on an item (steps)", "item=path,..."});
  parser.addOption({"section", "preparation workspace section to choose", "case"});
  parser.addOption({"pick", "answer the next open panels with these paths (steps)", "path,..."});
  parser.addOption({"calls", "print the calls the scripted copilot and autopilot cores received"});
}

Options optionsFrom(const QCommandLineParser& parser, const QStringList& arguments) {
  Options options;
  options.view = parser.value("view");
  options.side = parser.value("side");
  options.statePath = parser.value("state");
  options.click = parser.value("click");
  options.slot = parser.value("slot").toInt();
  options.waitMs = parser.value("wait").toInt();
  if (parser.isSet("size")) {
    const QStringList parts = parser.value("size").split('x');
    // "1280x800" gives 1280 by 800; a value that does not split into two parts leaves the size
    // unset, and the view then takes its natural one.
    if (parts.size() == 2) options.size = QSize(parts[0].toInt(), parts[1].toInt());
  }
  options.liveDir = parser.value("live");
  options.section = parser.value("section");
  // These options switch to the ordered steps. --click, --wait and --texts do not do so by
  // themselves; without one of the five they keep their plain meaning.
  if (parser.isSet("live") || parser.isSet("play") || parser.isSet("choose") || parser.isSet("drop") ||
      parser.isSet("pick")) {
    // The steps in the order given; QCommandLineParser keeps no order across options.
    using Kind = Step::Kind;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
      QString name = arguments[i];
      QString value;
      const bool withValue = name.contains('=') && name.startsWith("--");
      if (withValue) {
        value = name.mid(name.indexOf('=') + 1);
        name = name.left(name.indexOf('='));
      }
      const auto take = [&]() -> QString {
        // Accepts both spellings: "--wait=500" carries its value, while "--wait 500" takes the
        // next argument and moves i past it. At the end of the list the value is empty.
        return withValue ? value : (i + 1 < arguments.size() ? arguments[++i] : QString());
      };
      if (name == "--play") {
        options.steps.push_back({Kind::play, take()});
      } else if (name == "--click") {
        options.steps.push_back({Kind::click, take()});
      } else if (name == "--choose") {
        options.steps.push_back({Kind::choose, take()});
      } else if (name == "--wait") {
        options.steps.push_back({Kind::wait, take()});
      } else if (name == "--drop") {
        options.steps.push_back({Kind::drop, take()});
      } else if (name == "--pick") {
        options.steps.push_back({Kind::pick, take()});
      } else if (name == "--texts") {
        options.steps.push_back({Kind::texts, {}});
      } else if (name == "--view" || name == "--side" || name == "--slot" || name == "--state" || name == "--size" ||
                 name == "--out" || name == "--live" || name == "--section") {
        // The value of an option that is no step is skipped, so that it cannot be mistaken for one
        // itself.
        if (!withValue) ++i;
      }
    }
    // The click is already among the steps and must not be repeated. The slot is cleared as well,
    // so --slot has no effect in this mode, not even on the pad inspector.
    options.click.clear();
    options.slot = -1;
    // Each --wait is a step of its own, before the texts that follow it.
    // The parser's value is the last --wait alone: as the settling wait
    // once the view shows, it would also run before the first texts.
    options.waitMs = Options{}.waitMs;
  }
  return options;
}

// Keeps its own hold on the MIDI core, because runView destroys the shell and the views as it
// returns; reading the calls only afterwards is what lets those made during that teardown be
// counted.
Result run(const Options& options) {
  std::shared_ptr<models::ScriptedMidiCore> midiCore;
  Result result = runView(options, midiCore);
  // Every call, those of the views' ends (a learn session's stop) among them.
  if (midiCore) {
    for (const std::string& call : midiCore->calls()) result.midiCalls.push_back(QString::fromStdString(call));
  }
  return result;
}

}  // namespace torvex::viewshot
