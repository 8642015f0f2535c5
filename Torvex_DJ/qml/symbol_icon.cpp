/*
 * Draws a named SVG from the Qt resources as an icon in one colour: setName and setColor ask for a
 * repaint when the value really changes, and paint renders the shape off screen, recolours it and
 * draws it into the item.
 */
#include "qml/symbol_icon.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace torvex::qml {

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitWidth(12);
  setImplicitHeight(12);
}

QString SymbolIcon::resourcePath(const QString& name) {
  return QStringLiteral(":/qt/qml/TorvexDJ/icons/") + name + QStringLiteral(".svg");
}

void SymbolIcon::setName(const QString& name) {
  if (name_ == name) return;
  name_ = name;
  Q_EMIT nameChanged();
  update();
}

void SymbolIcon::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  Q_EMIT colorChanged();
  update();
}

void SymbolIcon::paint(QPainter* painter) {
  QSvgRenderer renderer(resourcePath(name_));
  if (!renderer.isValid()) return;
  const qreal dpr = window() != nullptr ? window()->devicePixelRatio() : 1.0;
  // Device pixels keep the edges sharp: 12 units at ratio 2 give 24 pixels. The minimum of 1
  // avoids a null image for an empty item.
  const QSize size(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr)));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    // The shape's coverage, painted in the one colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color_);
  }
  painter->drawImage(QRectF(0, 0, width(), height()), image);
}

}  // namespace torvex::qml
