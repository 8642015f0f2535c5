#include "shell/symbol_icon.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <mutex>

namespace torvex::qml {

namespace {

// The symbols' shapes by file and pixel size, each drawn from its SVG once:
// the rows of a list draw the same few symbols again and again, and parsing
// and drawing an SVG per row made reloading a long list cost several frames.
// Paints may run on more than one render thread at once.
QImage coverage(const QString& path, const QSize& size) {
  static std::mutex mutex;
  static QHash<QString, QImage> shapes;
  constexpr qsizetype kMostShapes = 1024;  // a bound for pathological sizes
  const QString key = path + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                      QString::number(size.height());
  {
    std::lock_guard lock(mutex);
    const auto found = shapes.constFind(key);
    if (found != shapes.constEnd()) return *found;
  }
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  }
  std::lock_guard lock(mutex);
  if (shapes.size() >= kMostShapes) shapes.clear();
  shapes.insert(key, image);
  return image;
}

}  // namespace

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitWidth(12);
  setImplicitHeight(12);
}

QString SymbolIcon::resourcePath(const QString& name) {
  return QStringLiteral(":/qt/qml/TorvexDJ/Shell/icons/") + name + QStringLiteral(".svg");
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
  const qreal dpr = window() != nullptr ? window()->devicePixelRatio() : 1.0;
  const QSize size(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr)));
  QImage image = coverage(resourcePath(name_), size);
  if (image.isNull()) return;
  {
    // The shape's coverage, painted in the one colour.
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color_);
  }
  painter->drawImage(QRectF(0, 0, width(), height()), image);
}

}  // namespace torvex::qml
