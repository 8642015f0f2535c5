#pragma once

// The face of the knob: a disc, the 270-degree track, the value arc (from
// the lower left, or from the top centre when bipolar) and the pointer.
// Painted with QPainter; Knob.qml puts the gestures and keys on it.
//
// Main thread only.

#include <QColor>
#include <QQuickPaintedItem>
#include <qqml.h>

namespace torvex::views {

class KnobFace : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double value READ value WRITE setValue NOTIFY inputsChanged)
  Q_PROPERTY(bool bipolar READ bipolar WRITE setBipolar NOTIFY inputsChanged)
  Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY inputsChanged)
  Q_PROPERTY(QColor disc READ disc WRITE setDisc NOTIFY inputsChanged)
  Q_PROPERTY(QColor outline READ outline WRITE setOutline NOTIFY inputsChanged)
  Q_PROPERTY(QColor track READ track WRITE setTrack NOTIFY inputsChanged)
  Q_PROPERTY(QColor pointer READ pointer WRITE setPointer NOTIFY inputsChanged)

 public:
  explicit KnobFace(QQuickItem* parent = nullptr);

  double value() const { return value_; }
  void setValue(double v);
  bool bipolar() const { return bipolar_; }
  void setBipolar(bool v);
  QColor tint() const { return tint_; }
  void setTint(const QColor& c);
  QColor disc() const { return disc_; }
  void setDisc(const QColor& c);
  QColor outline() const { return outline_; }
  void setOutline(const QColor& c);
  QColor track() const { return track_; }
  void setTrack(const QColor& c);
  QColor pointer() const { return pointer_; }
  void setPointer(const QColor& c);

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void inputsChanged();

 private:
  void set(QColor& field, const QColor& c);

  double value_ = 0.0;
  bool bipolar_ = false;
  QColor tint_ = Qt::white, disc_ = Qt::darkGray, outline_ = Qt::gray, track_ = Qt::black, pointer_ = Qt::white;
};

}  // namespace torvex::views
