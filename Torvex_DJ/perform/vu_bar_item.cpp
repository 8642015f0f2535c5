/*
 * Draws a level as a rounded bar filled with a three-colour gradient. The setters only store a
 * value and emit inputsChanged; the constructor's connections turn that, and any change of size,
 * into geometryChanged and a repaint. paint() takes its extent from fillLength(), so the drawn
 * fill and the reported length agree.
 */
#include "perform/vu_bar_item.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "perform/deck_logic.h"

namespace torvex::views {

namespace {
constexpr double kRadius = 3.0;
}

VuBarItem::VuBarItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &VuBarItem::inputsChanged, this, [this] {
    Q_EMIT geometryChanged();
    update();
  });
  connect(this, &QQuickItem::widthChanged, this, [this] {
    Q_EMIT geometryChanged();
    update();
  });
  connect(this, &QQuickItem::heightChanged, this, [this] {
    Q_EMIT geometryChanged();
    update();
  });
}

void VuBarItem::setLevel(double v) {
  // NaN never equals itself, so without the second test each repeated NaN would emit and repaint.
  if (v == level_ || (std::isnan(v) && std::isnan(level_))) return;
  level_ = v;
  Q_EMIT inputsChanged();
}

// slot refers to the member to change, which lets the four colour setters share one comparison and
// signal.
void VuBarItem::setColor(QColor& slot, const QColor& c) {
  if (slot == c) return;
  slot = c;
  Q_EMIT inputsChanged();
}
void VuBarItem::setTint(const QColor& c) { setColor(tint_, c); }
void VuBarItem::setWarn(const QColor& c) { setColor(warn_, c); }
void VuBarItem::setRed(const QColor& c) { setColor(red_, c); }
void VuBarItem::setTrack(const QColor& c) { setColor(track_, c); }

double VuBarItem::fillLength() const {
  // Above 1 is a full bar; below 0 (and not a number) an empty one.
  return models::clamp01(level_) * (upright() ? height() : width());
}

void VuBarItem::paint(QPainter* painter) {
  const double w = width();
  const double h = height();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(Qt::NoPen);
  painter->setBrush(track_);
  painter->drawRoundedRect(QRectF(0, 0, w, h), kRadius, kRadius);

  const double length = fillLength();
  // An empty bar shows just the track.
  if (length <= 0.0) return;
  QRectF fill;
  QLinearGradient gradient;
  if (upright()) {
    // y grows downwards, so the fill starts at h - length to rest on the bottom: height 80 at
    // level 0.25 gives y = 60, length 20.
    fill = QRectF(0, h - length, w, length);
    gradient = QLinearGradient(fill.bottomLeft(), fill.topLeft());
  } else {
    fill = QRectF(0, 0, length, h);
    gradient = QLinearGradient(fill.topLeft(), fill.topRight());
  }
  // The stops span the fill, not the whole bar, so the tip is red_ at every level.
  gradient.setColorAt(0.0, tint_);
  gradient.setColorAt(0.5, warn_);
  gradient.setColorAt(1.0, red_);
  painter->setBrush(gradient);
  // Half the shorter side caps the radius, so a fill 2 long gets radius 1 and keeps circular
  // corners.
  const double r = std::min({kRadius, fill.width() / 2.0, fill.height() / 2.0});
  painter->drawRoundedRect(fill, r, r);
}

}  // namespace torvex::views
