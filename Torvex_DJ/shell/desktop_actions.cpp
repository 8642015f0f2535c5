/*
 * Checks a recording's path, then hands it to the desktop as a file URL. Opening is a single call,
 * whereas revealing is asynchronous: a D-Bus reply and a timer race to one shared closure, and the
 * first to arrive decides whether the folder is opened and what the revealed signal reports.
 */
#include "shell/desktop_actions.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace torvex::views {

bool DesktopActions::isOpenableRecording(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (!info.isAbsolute() || !info.exists() || !info.isFile()) return false;
  // A symbolic link is followed to what it names: that must be a regular file too.
  const QFileInfo target(info.canonicalFilePath());
  if (!target.isFile()) return false;
  // The ending is taken from the path as given, not from a link's target, and case does not
  // matter: "Set.WAV" passes.
  const QString suffix = info.suffix().toLower();
  return suffix == QLatin1String("wav") || suffix == QLatin1String("m4a");
}

bool DesktopActions::openRecording(const QString& path) {
  if (!isOpenableRecording(path)) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool DesktopActions::revealRecording(const QString& path) {
  if (!isOpenableRecording(path)) return false;
  const QFileInfo info(path);
  const QUrl file = QUrl::fromLocalFile(info.absoluteFilePath());
  const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs and a startup id; the id is left empty.
  call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  QPointer<DesktopActions> self(this);
  // Settled once: by the answer or by the 2 s deadline, whichever is first.
  auto settled = std::make_shared<bool>(false);
  const auto settle = [self, settled, path, folder](bool shown) {
    // A reply after the deadline, or the timer after a reply, stops here, so the folder opens at
    // most once and the signal is not repeated.
    if (*settled) return;
    *settled = true;
    if (!shown) QDesktopServices::openUrl(folder);
    if (self) Q_EMIT self->revealed(path, shown ? QStringLiteral("file-manager") : QStringLiteral("folder"));
  };
  // Without a session bus the signal is emitted before this method returns.
  if (!bus.isConnected()) {
    settle(false);
    return true;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kRevealTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, settle] {
    settle(!watcher->isError());
    watcher->deleteLater();
  });
  QTimer::singleShot(kRevealTimeoutMs, this, [settle] { settle(false); });
  // True means the reveal was started; its outcome comes through the signal.
  return true;
}

QString DesktopActions::clipboardText() const {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app == nullptr ? QString() : app->clipboard()->text(QClipboard::Clipboard);
}

}  // namespace torvex::views
