#pragma once

// A bundled symbol (an SVG under icons/) drawn in one colour, in place of
// the system symbols the views name ("sparkles", "hifispeaker.fill" ...).
// An unknown name draws nothing.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace torvex::qml {

class SymbolIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit SymbolIcon(QQuickItem* parent = nullptr);

  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

  void paint(QPainter* painter) override;

  // The resource path of a symbol's SVG.
  static QString resourcePath(const QString& name);

 Q_SIGNALS:
  void nameChanged();
  void colorChanged();

 private:
  QString name_;
  QColor color_ = Qt::white;
};

}  // namespace torvex::qml
