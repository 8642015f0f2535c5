#pragma once

// The turntable of one deck: a record whose angle follows the playback
// position (one turn per 1.8 s of track time), a progress ring, a label of
// artwork or deck colour, and a jog. Painted with QPainter (gradients,
// clipped artwork) in three layers: this item paints the record, which
// never turns; a child paints the label and the position stripe and is
// turned by the scene graph; a child on top paints the progress ring and
// the needle mark. A frame of a playing deck (advance(), which
// PlatterView.qml calls on every frame of a FrameAnimation while it is not
// paused) only turns the label and repaints the ring.
//
// The jog: a press inside the record's circle grabs the pointer, so the
// release arrives even outside the item. Each change of a jog on a deck
// with a track of known length emits touch(true, handRate); the release
// (or a lost grab) always emits touch(false, 0).
//
// Main thread only.

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <qqml.h>

#include <functional>
#include <optional>

#include "perform/deck_logic.h"

namespace torvex::views {

class PlatterItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor deckColor READ deckColor WRITE setDeckColor NOTIFY inputsChanged)
  Q_PROPERTY(QColor rimColor READ rimColor WRITE setRimColor NOTIFY inputsChanged)
  Q_PROPERTY(bool hasTrack READ hasTrack WRITE setHasTrack NOTIFY inputsChanged)
  Q_PROPERTY(double positionSeconds READ positionSeconds WRITE setPositionSeconds NOTIFY inputsChanged)
  Q_PROPERTY(double durationSeconds READ durationSeconds WRITE setDurationSeconds NOTIFY inputsChanged)
  Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY inputsChanged)
  Q_PROPERTY(double snapshotAt READ snapshotAt WRITE setSnapshotAt NOTIFY inputsChanged)
  // Numbers, or undefined without a motion record.
  Q_PROPERTY(QVariant step READ step WRITE setStep NOTIFY inputsChanged)
  Q_PROPERTY(QVariant stretchRatio READ stretchRatio WRITE setStretchRatio NOTIFY inputsChanged)
  // A QImage, or undefined.
  Q_PROPERTY(QVariant artwork READ artwork WRITE setArtwork NOTIFY inputsChanged)
  Q_PROPERTY(bool showArtwork READ showArtwork WRITE setShowArtwork NOTIFY inputsChanged)
  // True while a jog holds the record.
  Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
  // The record's angle, in degrees, clockwise.
  Q_PROPERTY(double angle READ angle NOTIFY angleChanged)

 public:
  explicit PlatterItem(QQuickItem* parent = nullptr);

  QColor deckColor() const { return deckColor_; }
  void setDeckColor(const QColor& c);
  QColor rimColor() const { return rimColor_; }
  void setRimColor(const QColor& c);
  bool hasTrack() const { return deck_.hasTrack; }
  void setHasTrack(bool v);
  double positionSeconds() const { return deck_.positionSeconds; }
  void setPositionSeconds(double v);
  double durationSeconds() const { return deck_.durationSeconds; }
  void setDurationSeconds(double v);
  bool playing() const { return deck_.playing; }
  void setPlaying(bool v);
  double snapshotAt() const { return deck_.snapshotAt; }
  void setSnapshotAt(double v);
  QVariant step() const;
  void setStep(const QVariant& v);
  QVariant stretchRatio() const;
  void setStretchRatio(const QVariant& v);
  QVariant artwork() const;
  void setArtwork(const QVariant& v);
  bool showArtwork() const { return showArtwork_; }
  void setShowArtwork(bool v);
  bool dragging() const { return drag_.has_value(); }
  double angle() const { return angle_; }

  // The media clock (tests set a fixed one).
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

  // Moves the record to the position of this moment.
  Q_INVOKABLE void advance();

  bool contains(const QPointF& point) const override;
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void inputsChanged();
  void draggingChanged();
  void angleChanged();
  void touch(bool touched, double handRate);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;

 private:
  void changed();
  void lookChanged();
  void jogTo(const QPointF& p);
  void release();
  double shownSeconds() const;
  void layout();

  models::platter::Deck deck_;
  std::optional<models::platter::Drag> drag_;
  bool holding_ = false;
  QColor deckColor_ = Qt::white;
  QColor rimColor_ = Qt::gray;
  QImage artwork_;
  bool showArtwork_ = true;
  double angle_ = 0.0;
  class Label;
  class Ring;
  Label* label_ = nullptr;
  Ring* ring_ = nullptr;
  std::function<double()> clock_;
};

}  // namespace torvex::views
