#pragma once

// The deck views' and the knob's laws for QML (the singleton DeckLogic of
// TorvexDJ.Perform) and the engine facade's commands that the views send
// themselves (the singleton Engine): thin calls into models/deck_logic.h and
// facade::TorvexEngine. A function with no result answers undefined.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <qqml.h>

#include "engine/torvex_engine.h"

namespace torvex::views {

class DeckLogic : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE QString mmss(double seconds) const;
  Q_INVOKABLE double knobDrag(double startValue, double translationY) const;
  Q_INVOKABLE double knobNudge(double value, double step) const;
  Q_INVOKABLE QVariant knobEntryValue(const QString& text) const;
  Q_INVOKABLE QVariant knobEntryPercent(const QString& text) const;
  Q_INVOKABLE QString knobEntryText(double value) const;
  Q_INVOKABLE QString knobPercentText(double value) const;
  Q_INVOKABLE double clamp01(double value) const;
  // {type, cutoffHz} or undefined.
  Q_INVOKABLE QVariant filterSetting(double x) const;
  Q_INVOKABLE QString filterReadout(bool enabled, const QString& type, double cutoffHz) const;
  // A colour, or undefined.
  Q_INVOKABLE QVariant hexColor(const QVariant& text) const;
  // A library id (number), or undefined.
  Q_INVOKABLE QVariant libraryId(const QString& text) const;
  // The file's type by its name is "audio/...".
  Q_INVOKABLE bool isAudioFile(const QUrl& url) const;
  // "set", "jump", "clear", or "" for nothing.
  Q_INVOKABLE QString padAction(bool set, bool alt) const;
  Q_INVOKABLE QString pitchLabel(double pitch, double rangePct) const;
  Q_INVOKABLE double pitchRate(double pitch, double rangePct) const;
  Q_INVOKABLE QVariant pitchFaderMoved(double pitch, double rangePct, double channelRate) const;
  Q_INVOKABLE QVariant pitchHydrate(double channelRate, double rangePct, double pitch) const;
  // Seconds to seek to, or undefined without a known length.
  Q_INVOKABLE QVariant overviewSeek(const QVariant& lengthFrames, double x, double w) const;
};

class EngineBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Engine)
  QML_SINGLETON

 public:
  explicit EngineBridge(facade::TorvexEngine& engine, QObject* parent = nullptr);
  // QML's: over the process's facade.
  static EngineBridge* create(QQmlEngine*, QJSEngine*) { return new EngineBridge(facade::TorvexEngine::shared()); }

  Q_INVOKABLE void seek(const QString& side, double seconds);
  Q_INVOKABLE void pause(const QString& side);
  Q_INVOKABLE void hotCue(const QString& side, int slot, const QString& action);
  Q_INVOKABLE void setLoop(const QString& side, int beats, bool enabled);
  Q_INVOKABLE void platterTouch(const QString& side, bool touched, double handRate);
  Q_INVOKABLE void platterSettings(const QString& side, const QString& feel, bool noiseEnabled);

 private:
  facade::TorvexEngine& engine_;
};

}  // namespace torvex::views
