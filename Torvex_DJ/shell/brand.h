#pragma once

// The application logo and the copilot persona's avatar: "brand/logo.png"
// and "brand/agent.png" in the data folder when the file loads as an image,
// else the bundled profile art. Each resolved once, on first use.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QUrl>

namespace torvex::qml {

class Brand : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QUrl logo READ logo CONSTANT)
  Q_PROPERTY(QUrl agentAvatar READ agentAvatar CONSTANT)

 public:
  using QObject::QObject;
  static QUrl logo();
  static QUrl agentAvatar();
};

}  // namespace torvex::qml
