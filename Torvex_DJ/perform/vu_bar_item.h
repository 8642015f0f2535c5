#pragma once

// The level meter: a track and a fill of min(level, 1) of its length,
// painted with a three-colour gradient (tint, warn, red) that spans the
// fill. Upright (filling from the bottom) when taller than wide, lying
// (filling from the left) otherwise. No peak hold, no smoothing.
//
// Main thread only.

#include <QColor>
#include <QQuickPaintedItem>
#include <qqml.h>

namespace torvex::views {

class VuBarItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double level READ level WRITE setLevel NOTIFY inputsChanged)
  Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY inputsChanged)
  Q_PROPERTY(QColor warn READ warn WRITE setWarn NOTIFY inputsChanged)
  Q_PROPERTY(QColor red READ red WRITE setRed NOTIFY inputsChanged)
  Q_PROPERTY(QColor track READ track WRITE setTrack NOTIFY inputsChanged)
  // What the paint uses, for tests: the direction and the fill's length.
  Q_PROPERTY(bool upright READ upright NOTIFY geometryChanged)
  Q_PROPERTY(double fillLength READ fillLength NOTIFY geometryChanged)

 public:
  explicit VuBarItem(QQuickItem* parent = nullptr);

  double level() const { return level_; }
  void setLevel(double v);
  QColor tint() const { return tint_; }
  void setTint(const QColor& c);
  QColor warn() const { return warn_; }
  void setWarn(const QColor& c);
  QColor red() const { return red_; }
  void setRed(const QColor& c);
  QColor track() const { return track_; }
  void setTrack(const QColor& c);
  bool upright() const { return height() > width(); }
  double fillLength() const;

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void inputsChanged();
  void geometryChanged();

 private:
  void setColor(QColor& slot, const QColor& c);

  double level_ = 0.0;
  QColor tint_{Qt::green}, warn_{Qt::yellow}, red_{Qt::red}, track_{Qt::black};
};

}  // namespace torvex::views
