#pragma once

// The application logo: "brand/logo.png" in the data folder when that file
// loads as an image, else the bundled art. Resolved once, on first use.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QUrl>

namespace torvex::qml {

class Brand : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QUrl logo READ logo CONSTANT)

 public:
  using QObject::QObject;
  static QUrl logo();
};

}  // namespace torvex::qml
