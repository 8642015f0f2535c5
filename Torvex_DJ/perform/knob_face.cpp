#include "perform/knob_face.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "perform/deck_logic.h"

namespace torvex::views {

namespace {

// An arc of the knob's circle between two fractions of a full turn that
// starts at the lower left (135 degrees clockwise from 3 o'clock).
void arc(QPainter* p, const QRectF& box, double from, double to) {
  if (to <= from) return;
  // Qt's angles run counter-clockwise from 3 o'clock, in 1/16 degree.
  const double startCw = 135.0 + from * 360.0;
  const double spanCw = (to - from) * 360.0;
  p->drawArc(box, static_cast<int>(std::lround(-startCw * 16)), static_cast<int>(std::lround(-spanCw * 16)));
}

}  // namespace

KnobFace::KnobFace(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void KnobFace::setValue(double v) {
  if (v == value_ || (std::isnan(v) && std::isnan(value_))) return;
  value_ = v;
  Q_EMIT inputsChanged();
  update();
}

void KnobFace::setBipolar(bool v) {
  if (v == bipolar_) return;
  bipolar_ = v;
  Q_EMIT inputsChanged();
  update();
}

void KnobFace::set(QColor& field, const QColor& c) {
  if (field == c) return;
  field = c;
  Q_EMIT inputsChanged();
  update();
}
void KnobFace::setTint(const QColor& c) { set(tint_, c); }
void KnobFace::setDisc(const QColor& c) { set(disc_, c); }
void KnobFace::setOutline(const QColor& c) { set(outline_, c); }
void KnobFace::setTrack(const QColor& c) { set(track_, c); }
void KnobFace::setPointer(const QColor& c) { set(pointer_, c); }

void KnobFace::paint(QPainter* p) {
  const double size = std::min(width(), height());
  if (size <= 0) return;
  const QPointF c(width() / 2, height() / 2);
  p->setRenderHint(QPainter::Antialiasing, true);
  // Disc.
  p->setPen(QPen(outline_, 1));
  p->setBrush(disc_);
  p->drawEllipse(c, size / 2 - 0.5, size / 2 - 0.5);
  // Track and value arc, on the circle of the frame.
  const QRectF box(c.x() - size / 2 + 1.5, c.y() - size / 2 + 1.5, size - 3, size - 3);
  QPen pen(track_, 3);
  pen.setCapStyle(Qt::RoundCap);
  p->setBrush(Qt::NoBrush);
  p->setPen(pen);
  arc(p, box, 0.0, 0.75);
  const models::knob::Ring ring = models::knob::ring(value_, bipolar_);
  pen.setColor(tint_);
  p->setPen(pen);
  arc(p, box, ring.start, ring.end);
  // Pointer: a capsule from 0.08 to 0.36 of the size out from the centre.
  p->save();
  p->translate(c);
  p->rotate(models::knob::pointerDegrees(value_));
  p->setPen(Qt::NoPen);
  p->setBrush(pointer_);
  const double length = 0.28 * size;
  p->drawRoundedRect(QRectF(-1, -0.22 * size - length / 2, 2, length), 1, 1);
  p->restore();
}

}  // namespace torvex::views
