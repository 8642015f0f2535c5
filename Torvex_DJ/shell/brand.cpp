#include "shell/brand.h"

#include <QFileInfo>
#include <QImageReader>

#include "shell/chrome_paths.h"

namespace torvex::qml {

namespace {

// The data folder's "brand/<file>" when it loads as an image, else the bundled art.
QUrl brandImage(const char* file) {
  const QString path = QString::fromStdString(models::ChromePaths::dataDir()) + "/brand/" + file;
  if (QFileInfo::exists(path)) {
    QImageReader reader(path);
    if (!reader.read().isNull()) return QUrl::fromLocalFile(path);
  }
  return QUrl(QStringLiteral("qrc:/qt/qml/TorvexDJ/Shell/icons/torvex-dj-profile.svg"));
}

}  // namespace

QUrl Brand::logo() {
  static const QUrl url = brandImage("logo.png");
  return url;
}

QUrl Brand::agentAvatar() {
  static const QUrl url = brandImage("agent.png");
  return url;
}

}  // namespace torvex::qml
