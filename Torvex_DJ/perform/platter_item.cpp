/*
 * Turns playback inputs into the angle of a drawn record and mouse movement into a jog. Each
 * setter stores its value and ends in changed() or lookChanged(), which announce the change and
 * call advance(). That method derives the shown position from deck_, clock_ and drag_, then turns
 * the label and hands the ring its fraction. Press and move events go through jogTo(), and
 * release() ends the hold; both work on drag_, so the next advance() follows the hand or the
 * playback again.
 */
#include "perform/platter_item.h"

#include <QConicalGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

#include "perform/perform_model.h"

#include "perform/qml_values.h"

namespace torvex::views {

namespace pl = models::platter;

namespace {

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(static_cast<float>(a));
  return c;
}

QColor white(double a) { return withAlpha(Qt::white, a); }

QColor grey(double level) {
  return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level));
}

}  // namespace

// The turning layer: label (artwork or deck colour), its rim, the spindle
// and the position stripe, painted at angle 0 and turned by `rotation`.
class PlatterItem::Label : public QQuickPaintedItem {
 public:
  explicit Label(PlatterItem* owner) : QQuickPaintedItem(owner), owner_(owner) {
    setAntialiasing(true);
    setTransformOrigin(QQuickItem::Center);
  }

  void paint(QPainter* p) override {
    const double r = width() / 2;
    // The same 0.42 as in PlatterItem::paint(), where r is also the label item's half width. An
    // item 211 wide gives r = 100 and L = 42 in both places; change them together.
    const double L = 0.42 * r;
    const PlatterItem& o = *owner_;
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    p->translate(r, r);
    // The size tests also protect the divisions by width and height below.
    const bool art =
        o.deck_.hasTrack && o.showArtwork_ && !o.artwork_.isNull() && o.artwork_.width() > 0 && o.artwork_.height() > 0;
    if (art) {
      QPainterPath clip;
      clip.addEllipse(QPointF(0, 0), L, L);
      p->setClipPath(clip);
      // The larger scale fills the circle and lets the longer side overflow into the clip. With L
      // = 42 and a 400 x 200 image the factors are 0.21 and 0.42, so it is drawn 168 x 84.
      const double scale = std::max(2 * L / o.artwork_.width(), 2 * L / o.artwork_.height());
      const QSizeF size(o.artwork_.width() * scale, o.artwork_.height() * scale);
      p->drawImage(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), o.artwork_);
      // The stripe lies outside the label circle and would vanish if the clip stayed on.
      p->setClipping(false);
    } else {
      QRadialGradient gradient(QPointF(0, 0), L);
      gradient.setColorAt(0, withAlpha(o.deckColor_, o.deck_.hasTrack ? 0.95 : 0.35));
      gradient.setColorAt(1, withAlpha(o.deckColor_, o.deck_.hasTrack ? 0.65 : 0.22));
      p->setPen(Qt::NoPen);
      p->setBrush(gradient);
      p->drawEllipse(QPointF(0, 0), L, L);
      QFont font = p->font();
      // A pixel size must be above zero, and a tiny label truncates to 0 here.
      font.setPixelSize(std::max(1, static_cast<int>(0.85 * L)));
      font.setWeight(QFont::DemiBold);
      p->setFont(font);
      p->setPen(withAlpha(Qt::black, o.deck_.hasTrack ? 0.55 : 0.35));
      p->drawText(QRectF(-L, -L, 2 * L, 2 * L), Qt::AlignCenter, QString(QChar(0x266A)));
    }
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(white(0.22), 1));
    p->drawEllipse(QPointF(0, 0), L, L);
    p->setPen(Qt::NoPen);
    p->setBrush(white(0.7));
    p->drawEllipse(QPointF(0, 0), 2, 2);
    if (o.deck_.hasTrack) {
      p->setBrush(white(0.55));
      // Leaves 3 units free at both ends: with r = 100 and L = 42 it runs from -97 to -45.
      p->drawRoundedRect(QRectF(-1, -r + 3, 2, r - L - 6), 1, 1);
    }
  }

 private:
  PlatterItem* owner_;
};

// The top layer: the progress ring over the rim and the needle mark.
class PlatterItem::Ring : public QQuickPaintedItem {
 public:
  explicit Ring(PlatterItem* owner) : QQuickPaintedItem(owner), owner_(owner) { setAntialiasing(true); }

  void setFraction(std::optional<double> f) {
    // advance() passes a value on every call, so this test is what spares the repaint when nothing
    // moved, including when both are empty.
    if (f == fraction_) return;
    fraction_ = f;
    update();
  }

  void paint(QPainter* p) override {
    const double w = width();
    const double h = height();
    const QPointF c(w / 2, h / 2);
    const double R = std::min(w, h) / 2;
    p->setRenderHint(QPainter::Antialiasing, true);
    // From 12 o'clock, clockwise (Qt's angles run counter-clockwise, in
    // 1/16 degree).
    if (fraction_ && *fraction_ > 0) {
      QPen ring(withAlpha(owner_->deckColor_, 0.9), 3);
      ring.setCapStyle(Qt::RoundCap);
      p->setPen(ring);
      p->setBrush(Qt::NoBrush);
      // Inset by half the pen width of 3, so the stroke's outer edge meets R and is not cut off at
      // the item's border.
      const QRectF box(c.x() - (R - 1.5), c.y() - (R - 1.5), 2 * (R - 1.5), 2 * (R - 1.5));
      // A fraction of 0.25 gives -1440 sixteenths, a quarter turn clockwise that ends at 3
      // o'clock.
      p->drawArc(box, 90 * 16, -static_cast<int>(std::lround(*fraction_ * 360.0 * 16)));
    }
    const QPointF needle[3] = {{c.x() - 4, c.y() - R + 1}, {c.x() + 4, c.y() - R + 1}, {c.x(), c.y() - R + 8}};
    p->setPen(Qt::NoPen);
    p->setBrush(white(0.9));
    p->drawPolygon(needle, 3);
  }

 private:
  PlatterItem* owner_;
  std::optional<double> fraction_;
};

PlatterItem::PlatterItem(QQuickItem* parent) : QQuickPaintedItem(parent), clock_(models::steadyClock()) {
  setAcceptedMouseButtons(Qt::LeftButton);
  setAntialiasing(true);
  // Siblings are stacked in creation order, so the label must be made before the ring to stay
  // beneath it.
  label_ = new Label(this);
  ring_ = new Ring(this);
  layout();
}

// The record itself repaints only for its size and rim colour, the label
// and the ring for their look; the motion only moves them.
void PlatterItem::changed() {
  // Calling advance() here shows a new input at once, even when no frame animation is running.
  Q_EMIT inputsChanged();
  advance();
}

void PlatterItem::lookChanged() {
  label_->update();
  ring_->update();
  changed();
}

void PlatterItem::setDeckColor(const QColor& c) {
  if (c == deckColor_) return;
  deckColor_ = c;
  lookChanged();
}
void PlatterItem::setRimColor(const QColor& c) {
  if (c == rimColor_) return;
  rimColor_ = c;
  // Only this item's own paint() uses the rim colour, so the label and the ring need no repaint.
  update();
  changed();
}
void PlatterItem::setHasTrack(bool v) {
  if (v == deck_.hasTrack) return;
  deck_.hasTrack = v;
  lookChanged();
}
void PlatterItem::setPositionSeconds(double v) {
  if (v == deck_.positionSeconds) return;
  deck_.positionSeconds = v;
  changed();
}
void PlatterItem::setDurationSeconds(double v) {
  if (v == deck_.durationSeconds) return;
  deck_.durationSeconds = v;
  changed();
}
void PlatterItem::setPlaying(bool v) {
  if (v == deck_.playing) return;
  deck_.playing = v;
  changed();
}
void PlatterItem::setSnapshotAt(double v) {
  if (v == deck_.snapshotAt) return;
  deck_.snapshotAt = v;
  changed();
}
QVariant PlatterItem::step() const { return deck_.step ? QVariant(*deck_.step) : QVariant(); }
void PlatterItem::setStep(const QVariant& v) {
  deck_.step = numberOf(v);
  changed();
}
QVariant PlatterItem::stretchRatio() const { return deck_.stretchRatio ? QVariant(*deck_.stretchRatio) : QVariant(); }
void PlatterItem::setStretchRatio(const QVariant& v) {
  deck_.stretchRatio = numberOf(v);
  changed();
}
QVariant PlatterItem::artwork() const { return artwork_.isNull() ? QVariant() : QVariant(artwork_); }
void PlatterItem::setArtwork(const QVariant& v) {
  QImage next = v.canConvert<QImage>() ? v.value<QImage>() : QImage();
  // The key identifies the image data, not its pixels: a shared copy counts as unchanged, while an
  // equal image loaded again counts as new. Two null images both have key 0.
  if (next.cacheKey() == artwork_.cacheKey()) return;
  artwork_ = std::move(next);
  lookChanged();
}
void PlatterItem::setShowArtwork(bool v) {
  if (v == showArtwork_) return;
  showArtwork_ = v;
  lookChanged();
}

// Limits hits to the circle, so the corners of the item are not part of the record. In a 100 x 60
// item the radius is 30.
bool PlatterItem::contains(const QPointF& point) const {
  const double r = std::min(width(), height()) / 2;
  const double dx = point.x() - width() / 2;
  const double dy = point.y() - height() / 2;
  return dx * dx + dy * dy <= r * r;
}

double PlatterItem::shownSeconds() const { return pl::extrapolatedSeconds(deck_, clock_(), drag_); }

void PlatterItem::jogTo(const QPointF& p) {
  // With y growing downwards, atan2 grows clockwise from 3 o'clock: a point straight below the
  // centre gives 90.
  const double degrees = std::atan2(p.y() - height() / 2, p.x() - width() / 2) * 180.0 / std::numbers::pi;
  const std::optional<pl::JogStep> step = pl::jog(deck_, drag_, degrees, clock_());
  if (!step) return;
  const bool wasDragging = drag_.has_value();
  // Stored before the signals, so a handler that reads dragging() already sees true.
  drag_ = step->drag;
  Q_EMIT touch(true, step->handRate);
  if (!wasDragging) Q_EMIT draggingChanged();
  advance();
}

// Reached from both the button release and a lost grab. Clearing holding_ first makes the second
// call return early, so each hold ends with a single touch(false, 0). That signal goes out even if
// jog() never yielded a drag, and the final advance() puts the record back at the playback
// position.
void PlatterItem::release() {
  if (!holding_) return;
  holding_ = false;
  Q_EMIT touch(false, 0.0);
  if (drag_) {
    drag_.reset();
    Q_EMIT draggingChanged();
  }
  advance();
}

void PlatterItem::mousePressEvent(QMouseEvent* event) {
  if (!contains(event->position())) {
    event->ignore();
    return;
  }
  holding_ = true;
  event->accept();
  jogTo(event->position());
}

void PlatterItem::mouseMoveEvent(QMouseEvent* event) {
  if (!holding_) return;
  jogTo(event->position());
}

void PlatterItem::mouseReleaseEvent(QMouseEvent*) { release(); }

void PlatterItem::mouseUngrabEvent() { release(); }

void PlatterItem::layout() {
  const double R = std::min(width(), height()) / 2;
  // Clamped at 0 so that an item under 11 across never gives the label a negative size. For 200 x
  // 120, r is 54.5 and the label sits at (45.5, 5.5).
  const double r = std::max(R - 5.5, 0.0);
  label_->setPosition(QPointF(width() / 2 - r, height() / 2 - r));
  label_->setSize(QSizeF(2 * r, 2 * r));
  ring_->setPosition(QPointF(0, 0));
  ring_->setSize(size());
}

void PlatterItem::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickPaintedItem::geometryChange(next, previous);
  // A mere move changes neither layout nor pixels, so only a new size goes on.
  if (label_ != nullptr && next.size() != previous.size()) {
    layout();
    label_->update();
    ring_->update();
    advance();
  }
}

void PlatterItem::advance() {
  // Read once, so the angle and the progress belong to the same instant.
  const double pos = shownSeconds();
  const double next = pl::angleDegrees(pos, deck_.stretchRatio);
  label_->setRotation(next);
  ring_->setFraction(pl::progressFraction(deck_, pos));
  if (next != angle_) {
    angle_ = next;
    Q_EMIT angleChanged();
  }
}

void PlatterItem::paint(QPainter* p) {
  const double w = width();
  const double h = height();
  const QPointF c(w / 2, h / 2);
  const double R = std::min(w, h) / 2;
  const double r = R - 5.5;
  const double L = 0.42 * r;
  // Must come before the gradient, which divides by r.
  if (r <= 0) return;
  p->setRenderHint(QPainter::Antialiasing, true);
  p->setBrush(Qt::NoBrush);
  p->setPen(QPen(rimColor_, 3));
  p->drawEllipse(c, R - 1.5, R - 1.5);
  QRadialGradient vinyl(c, r);
  // Works out at 0.252 for every size; inside that radius the first stop's grey continues flat.
  vinyl.setColorAt(std::clamp(0.6 * L / r, 0.0, 1.0), grey(0.17));
  vinyl.setColorAt(1.0, grey(0.06));
  p->setPen(Qt::NoPen);
  p->setBrush(vinyl);
  p->drawEllipse(c, r, r);
  p->setBrush(Qt::NoBrush);
  p->setPen(QPen(white(0.05), 0.7));
  // The innermost groove, at 0.52, clears the label's edge at 0.42.
  for (double g : {0.52, 0.60, 0.68, 0.76, 0.84, 0.92}) p->drawEllipse(c, r * g, r * g);
  QConicalGradient sheen(c, 55);
  // First and last alpha are equal, so the sweep closes without a seam at 55 degrees. The 0.045 in
  // the middle falls at stop 0.5, a fainter gleam on the opposite side.
  const std::array<double, 7> sheenAlpha = {0.07, 0, 0, 0.045, 0, 0, 0.07};
  for (std::size_t i = 0; i < sheenAlpha.size(); ++i) {
    sheen.setColorAt(static_cast<double>(i) / 6.0, white(sheenAlpha[i]));
  }
  p->setPen(Qt::NoPen);
  p->setBrush(sheen);
  p->drawEllipse(c, r, r);
}

}  // namespace torvex::views
