/*
 * Carries QML calls over to the plain C++ deck rules and the engine facade, converting types at
 * the border. DeckLogic keeps no state: it turns text into std::string, calls the rule, and
 * returns an empty result as an invalid QVariant, or as an empty string from padAction.
 * EngineBridge holds only a reference to the facade, and its commands go through onSide, which
 * finds the deck first.
 */
#include "perform/deck_bridge.h"

#include <QMimeDatabase>

#include "perform/deck_logic.h"
#include "perform/qml_values.h"

namespace torvex::views {

namespace {

// Tests for presence, not for value, so a result of 0 reaches QML as the number 0.
QVariant orUndefined(const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); }

// Runs the action on the deck that the text names. An unknown side drops the command silently, so
// a misspelt one in QML shows up only as nothing happening.
template <class F>
void onSide(const QString& side, F&& action) {
  if (auto d = facade::deckFromText(side.toStdString())) action(*d);
}

}  // namespace

QString DeckLogic::mmss(double seconds) const { return QString::fromStdString(models::mmss(seconds)); }
double DeckLogic::knobDrag(double startValue, double translationY) const {
  return models::knob::dragValue(startValue, translationY);
}
double DeckLogic::knobNudge(double value, double step) const { return models::knob::nudge(value, step); }
QVariant DeckLogic::knobEntryValue(const QString& text) const {
  return orUndefined(models::knob::entryValue(text.toStdString()));
}
QVariant DeckLogic::knobEntryPercent(const QString& text) const {
  return orUndefined(models::knob::parseEntry(text.toStdString()));
}
QString DeckLogic::knobEntryText(double value) const { return QString::fromStdString(models::knob::entryText(value)); }
QString DeckLogic::knobPercentText(double value) const {
  return QString::fromStdString(models::knob::percentText(value));
}
double DeckLogic::clamp01(double value) const { return models::clamp01(value); }

QVariant DeckLogic::filterSetting(double x) const {
  const auto s = models::dj_filter::setting(x);
  if (!s) return {};
  return QVariantMap{{"type", QString::fromStdString(s->type)}, {"cutoffHz", s->cutoffHz}};
}
QString DeckLogic::filterReadout(bool enabled, const QString& type, double cutoffHz) const {
  return QString::fromStdString(models::dj_filter::readout(enabled, type.toStdString(), cutoffHz));
}

QVariant DeckLogic::hexColor(const QVariant& text) const {
  // Numbers and colours held in a QVariant can convert to text too; the type check admits real
  // strings only.
  if (text.typeId() != QMetaType::QString) return {};
  const auto c = models::colorFromHex(text.toString().toStdString());
  return c ? QVariant(*c) : QVariant();
}

QVariant DeckLogic::libraryId(const QString& text) const {
  const auto id = models::libraryIdFromText(text.toStdString());
  // Passed as a double, the number type of JavaScript, which is exact for whole numbers up to
  // 9007199254740992.
  return id ? QVariant(static_cast<double>(*id)) : QVariant();
}

bool DeckLogic::isAudioFile(const QUrl& url) const {
  if (!url.isLocalFile()) return false;
  // Matching by extension never opens the file, so the answer is quick and says nothing about the
  // content: a text file renamed to "notes.mp3" passes.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension);
  return type.name().startsWith(QStringLiteral("audio/"));
}

QString DeckLogic::padAction(bool set, bool alt) const {
  const auto a = models::padClickAction(set, alt);
  return a ? QString::fromStdString(*a) : QString();
}

QString DeckLogic::pitchLabel(double pitch, double rangePct) const {
  return QString::fromStdString(models::pitch::label(pitch, rangePct));
}
double DeckLogic::pitchRate(double pitch, double rangePct) const { return models::pitch::rate(pitch, rangePct); }
QVariant DeckLogic::pitchFaderMoved(double pitch, double rangePct, double channelRate) const {
  return orUndefined(models::pitch::faderMoved(pitch, rangePct, channelRate));
}
QVariant DeckLogic::pitchHydrate(double channelRate, double rangePct, double pitch) const {
  return orUndefined(models::pitch::hydrate(channelRate, rangePct, pitch));
}

QVariant DeckLogic::overviewSeek(const QVariant& lengthFrames, double x, double w) const {
  // The rule wants a whole snapshot but reads only the track length, so the other fields keep
  // their defaults. With 9600000 frames, x = 50 and w = 200, the length is 200 seconds and the
  // answer is 50.
  facade::DeckSnapshot s;
  s.trackLengthFrames = numberOf(lengthFrames);
  return orUndefined(models::overviewSeekSeconds(s, x, w));
}

// Keeps a reference and does not own the facade, which must therefore outlive the bridge.
EngineBridge::EngineBridge(facade::TorvexEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

void EngineBridge::seek(const QString& side, double seconds) {
  onSide(side, [&](facade::Deck d) { engine_.seek(d, seconds); });
}
void EngineBridge::pause(const QString& side) {
  onSide(side, [&](facade::Deck d) { engine_.pause(d); });
}
void EngineBridge::hotCue(const QString& side, int slot, const QString& action) {
  using A = facade::TorvexEngine::HotCueAction;
  // Takes the same words that padAction returns, compared exactly: "Set" with a capital sends
  // nothing. The slot number is passed on unchecked.
  std::optional<A> a;
  if (action == "set") a = A::set;
  if (action == "jump") a = A::jump;
  if (action == "clear") a = A::clear;
  if (!a) return;
  onSide(side, [&](facade::Deck d) { engine_.hotCue(d, slot, *a); });
}
void EngineBridge::setLoop(const QString& side, int beats, bool enabled) {
  onSide(side, [&](facade::Deck d) { engine_.setLoop(d, beats, enabled); });
}
void EngineBridge::platterTouch(const QString& side, bool touched, double handRate) {
  onSide(side, [&](facade::Deck d) { engine_.platterTouch(d, touched, handRate); });
}
void EngineBridge::platterSettings(const QString& side, const QString& feel, bool noiseEnabled) {
  onSide(side, [&](facade::Deck d) { engine_.platterSettings(d, feel.toStdString(), noiseEnabled); });
}

}  // namespace torvex::views
