#pragma once

// A track's peak waveform, overview or detail, drawn on the scene graph:
// one geometry node per fill colour (a flat-colour material, two triangles
// per rectangle), rebuilt from the inputs in updatePaintNode. The GUI
// thread only copies vertices; nothing is rasterised or uploaded as a
// texture. The rounded background is the caller's (WaveformView.qml).
//
// Needs a scene graph with custom geometry (OpenGL); the software back end
// draws none of it. Main thread (properties) and render thread
// (updatePaintNode, while the GUI thread is blocked).

#include <QColor>
#include <QQuickItem>
#include <QVariant>
#include <qqml.h>

#include <memory>
#include <vector>

#include "engine/records.h"
#include "perform/deck_logic.h"
#include "perform/waveform_value.h"

namespace torvex::views {

class WaveformItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  // A std::shared_ptr<const WaveformData> as the deck map holds it; empty
  // or anything else: no peaks.
  Q_PROPERTY(QVariant waveform READ waveform WRITE setWaveform NOTIFY inputsChanged)
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY inputsChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY inputsChanged)
  // "overview" or "detail".
  Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY inputsChanged)
  Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY inputsChanged)
  // A number, or undefined for no tempo.
  Q_PROPERTY(QVariant bpm READ bpm WRITE setBpm NOTIFY inputsChanged)
  Q_PROPERTY(double firstBeat READ firstBeat WRITE setFirstBeat NOTIFY inputsChanged)
  Q_PROPERTY(double windowSeconds READ windowSeconds WRITE setWindowSeconds NOTIFY inputsChanged)
  // Both numbers, or either undefined for no loop region.
  Q_PROPERTY(QVariant loopLo READ loopLo WRITE setLoopLo NOTIFY inputsChanged)
  Q_PROPERTY(QVariant loopHi READ loopHi WRITE setLoopHi NOTIFY inputsChanged)
  // Rectangles of the last drawing (tests).
  Q_PROPERTY(int drawnRects READ drawnRects NOTIFY drawn)

 public:
  explicit WaveformItem(QQuickItem* parent = nullptr);

  QVariant waveform() const;
  void setWaveform(const QVariant& value);
  // The peaks directly (benchmarks and tests).
  void setPeaks(std::vector<float> peaks);
  double progress() const { return progress_; }
  void setProgress(double value);
  QColor color() const { return color_; }
  void setColor(const QColor& value);
  QString style() const;
  void setStyle(const QString& value);
  double duration() const { return duration_; }
  void setDuration(double value);
  QVariant bpm() const;
  void setBpm(const QVariant& value);
  double firstBeat() const { return firstBeat_; }
  void setFirstBeat(double value);
  double windowSeconds() const { return windowSeconds_; }
  void setWindowSeconds(double value);
  QVariant loopLo() const { return loopLo_; }
  void setLoopLo(const QVariant& value);
  QVariant loopHi() const { return loopHi_; }
  void setLoopHi(const QVariant& value);
  int drawnRects() const { return drawnRects_; }

 Q_SIGNALS:
  void inputsChanged();
  void drawn();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;

 private:
  void changed();
  std::span<const float> peaks() const;

  std::shared_ptr<const facade::WaveformData> waveform_;
  std::vector<float> ownPeaks_;
  bool useOwnPeaks_ = false;
  double progress_ = 0.0;
  QColor color_ = Qt::white;
  models::waveform::Style style_ = models::waveform::Style::overview;
  double duration_ = 0.0;
  std::optional<double> bpm_;
  double firstBeat_ = 0.0;
  double windowSeconds_ = 6.0;
  QVariant loopLo_, loopHi_;
  models::waveform::Geometry geometry_;
  int drawnRects_ = 0;
};

}  // namespace torvex::views
