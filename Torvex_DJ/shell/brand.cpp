#include "shell/brand.h"

#include <QFileInfo>
#include <QImageReader>

#include "shell/chrome_paths.h"

namespace torvex::qml {

QUrl Brand::logo() {
  static const QUrl url = [] {
    const QString path = QString::fromStdString(models::ChromePaths::dataDir()) + "/brand/logo.png";
    if (QFileInfo::exists(path)) {
      QImageReader reader(path);
      if (!reader.read().isNull()) return QUrl::fromLocalFile(path);
    }
    return QUrl(QStringLiteral("qrc:/qt/qml/TorvexDJ/Shell/icons/torvex-dj-profile.svg"));
  }();
  return url;
}

}  // namespace torvex::qml
