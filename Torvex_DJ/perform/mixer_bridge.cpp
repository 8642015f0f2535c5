/*
 * Turns the gestures of a mixer view into state and sound: a call brings the application model and
 * a raw control value, the value goes through the mixer laws where its scale differs, and the
 * result is written to the model's MixerUI and passed on to the core. Effects mostly reach the
 * core through the ffi functions inside a logging wrapper, the master column and the headphone cue
 * go straight to the engine object, and some actions are left whole to the model. In the actions
 * that do both here, the model is written before the core is called. The const methods change
 * nothing and only convert between values, knob positions and texts.
 */
#include "perform/mixer_bridge.h"

#include <exception>
#include <optional>
#include <string>

#include "bindings/core_call.h"
#include "perform/perform_model.h"
#include "shell/log.h"
#include "perform/mixer_laws.h"
#include "shell/theme.h"
#include "torvex_dj_ops.h"

namespace torvex::views {

namespace laws = models::mixer_laws;
using models::PerformModel;
using models::MixerUI;
using std::nullopt;

namespace {

// fromStdString reads the bytes as UTF-8, so a law's text has to be UTF-8 for signs outside ASCII
// to come out right.
QString text(const std::string& s) { return QString::fromStdString(s); }

// The rack's calls: the core's error (or the boundary's) becomes one line
// of the front end's log; nothing written before is undone.
template <class F>
void send(const char* label, F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    // The label names the effect, so a failed filter call logs "[TorvexEngine] filter: " and the
    // error's text.
    models::logLine(std::string("[TorvexEngine] ") + label + ": " + bindings::error_text(e));
  } catch (...) {
    // A thrown object that is not a std::exception carries no text to read; without this branch it
    // would leave send and the calling action.
    models::logLine(std::string("[TorvexEngine] ") + label + ": unknown error");
  }
}

// The rack names deck a: the core keeps one set of effects for the mix.
const std::string kDeck = "a";

// qobject_cast gives null for a null pointer as well as for an object of another class, and the
// action is then dropped silently. The action runs before this returns, which is why the callers'
// lambdas may capture their arguments by reference.
template <class F>
void withModel(QObject* app, F&& action) {
  if (auto* model = qobject_cast<PerformModel*>(app)) action(*model);
}

// As withModel, with a deck read from text. The action runs only for deck a or b: text that names
// no deck, or names another one, does nothing, so the actions may treat "not a" as b.
template <class F>
void withModelSide(QObject* app, const QString& side, F&& action) {
  auto* model = qobject_cast<PerformModel*>(app);
  const auto deck = facade::deckFromText(side.toStdString());
  if (model != nullptr && deck && (*deck == facade::Deck::a || *deck == facade::Deck::b)) action(*model, *deck);
}

// Each field a write of its own, in the order given.
template <class T>
void write(PerformModel& model, T MixerUI::*field, T value) {
  // T is deduced from the field and from the value, and the two must agree exactly: 4.0 fits a
  // double field, while a plain 4 would not compile.
  model.withMixer([&](MixerUI& m) { m.*field = value; });
}

}  // namespace

MixerBridge::MixerBridge(facade::TorvexEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

double MixerBridge::filterPosition(bool enabled, const QString& type, double cutoffHz) const {
  return laws::filterPosition(enabled, type.toStdString(), cutoffHz);
}
double MixerBridge::delayTimePosition(double timeMs) const { return laws::delayTimePosition(timeMs); }
// delayKnob applies this same law, so a number shown from here is the one a move to that position
// writes and sends.
double MixerBridge::delayTimeMs(double position) const { return laws::delayTimeMs(position); }
double MixerBridge::delayFeedbackPosition(double feedback) const { return laws::delayFeedbackPosition(feedback); }
double MixerBridge::rollPosition(double periodMs) const { return laws::rollPosition(periodMs); }
double MixerBridge::gaterPosition(double rateHz) const { return laws::gaterPosition(rateHz); }
double MixerBridge::rollPeriodMs(double position) const { return laws::rollPeriodMs(position); }
double MixerBridge::gaterRateHz(double position) const { return laws::gaterRateHz(position); }
// Mind the argument: msText and hzText take the value itself, while feedbackText and trimText take
// the knob's position.
QString MixerBridge::msText(double ms) const { return text(laws::msText(ms)); }
QString MixerBridge::hzText(double hz) const { return text(laws::hzText(hz)); }
QString MixerBridge::percentText(double fraction) const { return text(laws::percentText(fraction)); }
QString MixerBridge::feedbackText(double position) const { return text(laws::feedbackText(position)); }
QString MixerBridge::eqText(double value) const { return text(laws::eqText(value)); }
double MixerBridge::trimPosition(double dB) const { return laws::trimPosition(dB); }
QString MixerBridge::trimText(double position) const { return text(laws::trimText(position)); }
QString MixerBridge::cueMixText(double value) const { return text(laws::cueMixText(value)); }
QVariantMap MixerBridge::limiter(double gainReductionDb) const {
  const laws::LimiterReadout r = laws::limiterReadout(gainReductionDb);
  // The keys are the names QML reads; a key renamed here gives undefined there, with no compile
  // error. All three entries come from one readout, so they agree with each other.
  return {{"text", text(r.text)}, {"reducing", r.reducing}, {"accessibility", text(r.accessibility)}};
}
QString MixerBridge::volumeText(double masterVolume) const {
  // The cast picks an integer overload of QString::number, so the text has no decimals.
  return QString::number(static_cast<qlonglong>(laws::volumeReadout(masterVolume)));
}

// ---- effect rack ----

void MixerBridge::filterMoved(QObject* app, double position) {
  withModel(app, [&](PerformModel& model) {
    // No setting at this position means the filter is off. Only the flag is then written, so the
    // mixer keeps the type and cutoff of the last active position.
    const auto s = laws::filterAt(position);
    if (!s) {
      write(model, &MixerUI::filterEnabled, false);
      send("filter", [] { bindings::ffiDeckFilter(kDeck, false, nullopt, nullopt, nullopt); });
      return;
    }
    // Three separate writes: until the last one is done, the mixer holds the new flag beside the
    // former type or cutoff. The core gets all three in one call.
    write(model, &MixerUI::filterEnabled, true);
    write(model, &MixerUI::filterType, s->type);
    write(model, &MixerUI::filterCutoff, s->cutoffHz);
    send("filter", [&] { bindings::ffiDeckFilter(kDeck, true, s->type, s->cutoffHz, nullopt); });
  });
}

void MixerBridge::delaySwitch(QObject* app, bool shown) {
  withModel(app, [&](PerformModel& model) {
    // The new state is the opposite of what the view shows, not of the mixer's field: with shown
    // true this writes and sends false, whatever the field held.
    const bool next = !shown;
    write(model, &MixerUI::delayEnabled, next);
    send("delay", [&] { bindings::ffiDeckDelay(kDeck, next, nullopt, nullopt, nullopt); });
  });
}

void MixerBridge::delayKnob(QObject* app, const QString& knob, double position) {
  withModel(app, [&](PerformModel& model) {
    // The knob is matched by its exact, case-sensitive name; any other name writes and sends
    // nothing. Time and feedback are converted by a law, while mix is passed on as the position
    // itself.
    if (knob == QLatin1String("time")) {
      const double ms = laws::delayTimeMs(position);
      write(model, &MixerUI::delayTimeMs, ms);
      send("delay", [&] { bindings::ffiDeckDelay(kDeck, nullopt, ms, nullopt, nullopt); });
    } else if (knob == QLatin1String("fdbk")) {
      const double feedback = laws::delayFeedback(position);
      write(model, &MixerUI::delayFeedback, feedback);
      send("delay", [&] { bindings::ffiDeckDelay(kDeck, nullopt, nullopt, feedback, nullopt); });
    } else if (knob == QLatin1String("mix")) {
      write(model, &MixerUI::delayMix, position);
      send("delay", [&] { bindings::ffiDeckDelay(kDeck, nullopt, nullopt, nullopt, position); });
    }
  });
}

void MixerBridge::reverbSwitch(QObject* app, bool shown) {
  withModel(app, [&](PerformModel& model) {
    const bool next = !shown;
    write(model, &MixerUI::reverbEnabled, next);
    send("reverb", [&] { bindings::ffiDeckReverb(kDeck, next, nullopt, nullopt, nullopt); });
  });
}

void MixerBridge::reverbKnob(QObject* app, const QString& knob, double position) {
  withModel(app, [&](PerformModel& model) {
    if (knob == QLatin1String("mix")) {
      write(model, &MixerUI::reverbMix, position);
      // The argument's place decides what is set: mix comes first here but last in the delay call.
      // The places all accept a double, so swapped ones would still compile.
      send("reverb", [&] { bindings::ffiDeckReverb(kDeck, nullopt, position, nullopt, nullopt); });
    } else if (knob == QLatin1String("room")) {
      write(model, &MixerUI::reverbRoom, position);
      send("reverb", [&] { bindings::ffiDeckReverb(kDeck, nullopt, nullopt, position, nullopt); });
    } else if (knob == QLatin1String("damp")) {
      write(model, &MixerUI::reverbDamping, position);
      send("reverb", [&] { bindings::ffiDeckReverb(kDeck, nullopt, nullopt, nullopt, position); });
    }
  });
}

void MixerBridge::flangerSwitch(QObject* app, bool shown) {
  withModel(app, [&](PerformModel& model) {
    const bool next = !shown;
    write(model, &MixerUI::flangerEnabled, next);
    // Rate, depth and feedback are fixed and set again at each switch, off as well as on,
    // replacing whatever the mixer held. The same numbers stand in the call below, so a change has
    // to be made in both places. The mix is left to its own knob.
    write(model, &MixerUI::flangerRateHz, 0.3);
    write(model, &MixerUI::flangerDepthMs, 4.0);
    write(model, &MixerUI::flangerFeedback, 0.5);
    send("flanger", [&] { bindings::ffiDeckFlanger(kDeck, next, 0.3, 4.0, 0.5, nullopt); });
  });
}

void MixerBridge::flangerMix(QObject* app, double position) {
  withModel(app, [&](PerformModel& model) {
    // The enabled flag is neither written nor sent, so turning the knob does not switch the effect
    // on.
    write(model, &MixerUI::flangerMix, position);
    send("flanger", [&] { bindings::ffiDeckFlanger(kDeck, nullopt, nullopt, nullopt, nullopt, position); });
  });
}

void MixerBridge::phaserSwitch(QObject* app, bool shown) {
  withModel(app, [&](PerformModel& model) {
    const bool next = !shown;
    write(model, &MixerUI::phaserEnabled, next);
    // Fixed values as for the flanger, again held both here and in the call; the depth is 0.7 here
    // against the flanger's 4.0 ms.
    write(model, &MixerUI::phaserRateHz, 0.3);
    write(model, &MixerUI::phaserDepth, 0.7);
    write(model, &MixerUI::phaserFeedback, 0.5);
    send("phaser", [&] { bindings::ffiDeckPhaser(kDeck, next, 0.3, 0.7, 0.5, nullopt); });
  });
}

void MixerBridge::phaserMix(QObject* app, double position) {
  withModel(app, [&](PerformModel& model) {
    write(model, &MixerUI::phaserMix, position);
    send("phaser", [&] { bindings::ffiDeckPhaser(kDeck, nullopt, nullopt, nullopt, nullopt, position); });
  });
}

void MixerBridge::rollSwitch(QObject* app, bool shown) {
  // The model's own method does the work, so nothing is written or logged here. The switch gives a
  // state and 1.0 but no period; rollSize gives only the period.
  withModel(app, [&](PerformModel& model) { model.setFxRoll(!shown, nullopt, 1.0); });
}

void MixerBridge::rollSize(QObject* app, double position) {
  withModel(app, [&](PerformModel& model) { model.setFxRoll(nullopt, laws::rollPeriodMs(position), nullopt); });
}

void MixerBridge::gaterSwitch(QObject* app, bool shown) {
  withModel(app, [&](PerformModel& model) {
    const bool next = !shown;
    write(model, &MixerUI::gaterEnabled, next);
    // Depth and duty cycle are set again at each switch, while the rate goes out as nullopt
    // because gaterRate alone sets it here.
    write(model, &MixerUI::gaterDepth, 1.0);
    write(model, &MixerUI::gaterDutyCycle, 0.5);
    send("gater", [&] { bindings::ffiDeckGater(kDeck, next, nullopt, 1.0, 0.5); });
  });
}

void MixerBridge::gaterRate(QObject* app, double position) {
  withModel(app, [&](PerformModel& model) {
    // Converted once, so the mixer and the core get the identical rate.
    const double hz = laws::gaterRateHz(position);
    write(model, &MixerUI::gaterRateHz, hz);
    send("gater", [&] { bindings::ffiDeckGater(kDeck, nullopt, hz, nullopt, nullopt); });
  });
}

void MixerBridge::resetFx(QObject* app) {
  withModel(app, [](PerformModel& model) { model.resetFx(); });
}

// ---- master column ----

void MixerBridge::masterVolume(QObject* app, double value) {
  withModel(app, [&](PerformModel& model) {
    write(model, &MixerUI::masterVolume, value);
    // The value goes to both unconverted, and send is not around this call: an exception from the
    // engine would reach the caller with the mixer already written.
    engine_.setMasterVolume(value);
  });
}

void MixerBridge::cueMix(QObject* app, double value) {
  withModel(app, [&](PerformModel& model) {
    write(model, &MixerUI::cueMix, value);
    engine_.setCueMix(value);
  });
}

void MixerBridge::crossfader(QObject* app, double value) {
  withModel(app, [&](PerformModel& model) {
    // The mixer keeps the fader's own value and only the engine gets the converted one, so a
    // reader of this field must expect the fader's scale.
    write(model, &MixerUI::crossfader, value);
    model.touchMixerEditing("master.crossfader");
    engine_.setCrossfader(laws::crossfaderPosition(value));
  });
}

void MixerBridge::curve(QObject* app, const QString& curve) {
  withModel(app, [&](PerformModel& model) {
    write(model, &MixerUI::curve, curve.toStdString());
    engine_.setCrossfaderCurve(curve.toStdString());
  });
}

// ---- channel strips ----

void MixerBridge::headphoneCue(QObject* app, const QString& side) {
  withModelSide(app, side, [&](PerformModel& model, facade::Deck deck) {
    // Unlike the rack's switches, this one flips the model's own state. It is read once before the
    // write, so the mixer and the engine get the same new value.
    const bool next = !model.channel(deck).cue;
    model.withMixer([&](MixerUI& m) { (deck == facade::Deck::a ? m.a : m.b).cue = next; });
    engine_.setHeadphoneCue(deck, next);
  });
}

void MixerBridge::deckVolume(QObject* app, const QString& side, double value) {
  withModelSide(app, side, [&](PerformModel& model, facade::Deck deck) { model.setDeckVolume(deck, value); });
}

void MixerBridge::trim(QObject* app, const QString& side, double position) {
  // The view gives a knob position and the model takes the result of trimDb; deckVolume, by
  // contrast, hands its value on as it is.
  withModelSide(app, side,
                [&](PerformModel& model, facade::Deck deck) { model.setDeckTrim(deck, laws::trimDb(position)); });
}

void MixerBridge::eq(QObject* app, const QString& side, const QString& band, double value) {
  // Tested before the model is looked up: only these three exact names pass, so "Low" or an empty
  // text does nothing.
  if (band != QLatin1String("low") && band != QLatin1String("mid") && band != QLatin1String("high")) return;
  withModelSide(app, side, [&](PerformModel& model, facade::Deck deck) { model.setEq(deck, band.toStdString(), value); });
}

void MixerBridge::kill(QObject* app, const QString& side, const QString& band) {
  if (band != QLatin1String("low") && band != QLatin1String("mid") && band != QLatin1String("high")) return;
  // No on or off state is passed; the model flips its own, so calling this twice is not the same
  // as calling it once.
  withModelSide(app, side, [&](PerformModel& model, facade::Deck deck) { model.toggleKill(deck, band.toStdString()); });
}

}  // namespace torvex::views
