#pragma once

// The mixer's and the effect rack's laws for QML and the actions their
// controls perform (the singleton Mixer of TorvexDJ.Perform). An action writes
// the mixer state of the PERFORM model handed to it, field by field,
// then makes its one call: the rack's through the generated wrappers naming
// deck "a" with only the changed arguments (a failure is one log line
// "[TorvexEngine] <label>: <error>" and undoes nothing), the master column's
// and the strips' through the engine facade and the PERFORM model.
//
// Main thread only.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <qqml.h>

#include "engine/torvex_engine.h"

namespace torvex::models {
class PerformModel;
}

namespace torvex::views {

class MixerBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Mixer)
  QML_SINGLETON

 public:
  explicit MixerBridge(facade::TorvexEngine& engine, QObject* parent = nullptr);
  // QML's: over the process's facade.
  static MixerBridge* create(QQmlEngine*, QJSEngine*) { return new MixerBridge(facade::TorvexEngine::shared()); }

  // ---- laws and texts ----
  Q_INVOKABLE double filterPosition(bool enabled, const QString& type, double cutoffHz) const;
  Q_INVOKABLE double delayTimePosition(double timeMs) const;
  Q_INVOKABLE double delayTimeMs(double position) const;
  Q_INVOKABLE double delayFeedbackPosition(double feedback) const;
  Q_INVOKABLE double rollPosition(double periodMs) const;
  Q_INVOKABLE double gaterPosition(double rateHz) const;
  Q_INVOKABLE double rollPeriodMs(double position) const;
  Q_INVOKABLE double gaterRateHz(double position) const;
  Q_INVOKABLE QString msText(double ms) const;
  Q_INVOKABLE QString hzText(double hz) const;
  Q_INVOKABLE QString percentText(double fraction) const;
  Q_INVOKABLE QString feedbackText(double position) const;
  Q_INVOKABLE QString eqText(double value) const;
  Q_INVOKABLE double trimPosition(double dB) const;
  Q_INVOKABLE QString trimText(double position) const;
  Q_INVOKABLE QString cueMixText(double value) const;
  // {text, reducing, accessibility}
  Q_INVOKABLE QVariantMap limiter(double gainReductionDb) const;
  Q_INVOKABLE QString volumeText(double masterVolume) const;

  // ---- effect rack (`shown`: the enabled flag the switch shows) ----
  Q_INVOKABLE void filterMoved(QObject* app, double position);
  Q_INVOKABLE void delaySwitch(QObject* app, bool shown);
  Q_INVOKABLE void delayKnob(QObject* app, const QString& knob, double position);  // "time", "fdbk", "mix"
  Q_INVOKABLE void reverbSwitch(QObject* app, bool shown);
  Q_INVOKABLE void reverbKnob(QObject* app, const QString& knob, double position);  // "mix", "room", "damp"
  Q_INVOKABLE void flangerSwitch(QObject* app, bool shown);
  Q_INVOKABLE void flangerMix(QObject* app, double position);
  Q_INVOKABLE void phaserSwitch(QObject* app, bool shown);
  Q_INVOKABLE void phaserMix(QObject* app, double position);
  Q_INVOKABLE void rollSwitch(QObject* app, bool shown);
  Q_INVOKABLE void rollSize(QObject* app, double position);
  Q_INVOKABLE void gaterSwitch(QObject* app, bool shown);
  Q_INVOKABLE void gaterRate(QObject* app, double position);
  Q_INVOKABLE void resetFx(QObject* app);

  // ---- master column ----
  Q_INVOKABLE void masterVolume(QObject* app, double value);
  Q_INVOKABLE void cueMix(QObject* app, double value);
  Q_INVOKABLE void crossfader(QObject* app, double value);
  Q_INVOKABLE void curve(QObject* app, const QString& curve);

  // ---- channel strips (side "a" or "b") ----
  Q_INVOKABLE void headphoneCue(QObject* app, const QString& side);
  Q_INVOKABLE void deckVolume(QObject* app, const QString& side, double value);
  Q_INVOKABLE void trim(QObject* app, const QString& side, double position);
  Q_INVOKABLE void eq(QObject* app, const QString& side, const QString& band, double value);
  Q_INVOKABLE void kill(QObject* app, const QString& side, const QString& band);

 private:
  facade::TorvexEngine& engine_;
};

}  // namespace torvex::views
