/*
 * Creates the app's secondary windows on demand from a fixed table and keeps at most one entry for
 * each id. Opening an id shows and raises its window if there is one; otherwise a shared QML shell
 * is built and told which view to load. A window destroys itself once hidden, and its entry then
 * reads as null, so the next open builds a new one. The main window is made elsewhere and must be
 * handed over through adoptMain.
 */
#include "shell/window_registry.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

namespace torvex::app {

// An empty QSize is invalid, which makes open let the window fit its content. The list is static,
// so pointers from definition() stay valid.
const std::vector<WindowRegistry::Definition>& WindowRegistry::definitions() {
  static const std::vector<Definition> list{
      {"main", "Torvex DJ", "ContentView", QSize(1440, 920), false},
      {"settings", "Settings", "SettingsRootView", QSize(620, 520), false},
      {"about", "About Torvex DJ", "AboutView", QSize(), true},
      {"shortcuts", "Keyboard Shortcuts", "ShortcutsView", QSize(480, 560), true},
      {"panel.library", "Library", "LibraryPopoutView", QSize(1000, 720), false},
      {"panel.mixer", "Mixer", "MixerPopoutView", QSize(460, 720), false},
      {"panel.deckA", "Deck A", "DeckPopoutView A", QSize(400, 700), false},
      {"panel.deckB", "Deck B", "DeckPopoutView B", QSize(400, 700), false},
      {"panel.sampler", "Sampler", "SamplerPopoutView", QSize(640, 420), false},
      {"panel.copilot", "Copilot", "CopilotPopoutView", QSize(420, 720), false},
  };
  return list;
}

const WindowRegistry::Definition* WindowRegistry::definition(const QString& id) {
  for (const Definition& d : definitions()) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

WindowRegistry::WindowRegistry(QQmlEngine* engine, QObject* parent) : QObject(parent), engine_(engine) {}

void WindowRegistry::adoptMain(QQuickWindow* window) {
  windows_["main"] = window;
  ++created_["main"];
}

// Null both for an id never opened and for a window since destroyed.
QQuickWindow* WindowRegistry::window(const QString& id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.data();
}

// Counts creations, not live windows: closing a panel and opening it again gives 2.
int WindowRegistry::createdCount(const QString& id) const {
  const auto it = created_.find(id);
  return it == created_.end() ? 0 : it->second;
}

void WindowRegistry::open(const QString& id) {
  if (QQuickWindow* existing = window(id)) {
    existing->show();
    existing->raise();
    existing->requestActivate();
    return;
  }
  const Definition* d = definition(id);
  if (d == nullptr || id == QLatin1String("main")) return;
  QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/qt/qml/TorvexDJ/PanelWindow.qml")));
  QVariantMap initial{{"title", d->title}, {"viewName", d->view}};
  if (d->size.isValid()) {
    initial["width"] = d->size.width();
    initial["height"] = d->size.height();
  } else {
    initial["fitsContent"] = true;  // takes its view's size
  }
  QObject* made = component.createWithInitialProperties(initial);
  auto* w = qobject_cast<QQuickWindow*>(made);
  if (w == nullptr) {
    delete made;
    return;
  }
  w->setObjectName(id);
  // A fixed window without a size, such as "about", gets no limits here.
  if (d->fixedSize && d->size.isValid()) {
    w->setMinimumSize(d->size);
    w->setMaximumSize(d->size);
  }
  // Closing destroys the window's view tree; the models live on.
  connect(w, &QWindow::visibleChanged, w, [w](bool visible) {
    // Deferred, because the window is still emitting this signal.
    if (!visible) w->deleteLater();
  });
  windows_[id] = w;
  ++created_[id];
  // Wayland does not let a client place its own windows.
  if (d->fixedSize && QGuiApplication::platformName() != QLatin1String("wayland") && w->screen() != nullptr) {
    const QRect screen = w->screen()->availableGeometry();
    // On a free area of 1920 by 1040 at the origin, a 480 by 560 window goes from centre 959, 519
    // to position 719, 239.
    w->setPosition(screen.center() - QPoint(w->width() / 2, w->height() / 2));
  }
  w->show();
  w->raise();
  w->requestActivate();
}

void WindowRegistry::deleteWindows() {
  for (auto& [id, w] : windows_) {
    // The main window is the engine's.
    if (w.isNull() || id == QLatin1String("main")) continue;
    // Removes the hide handler first, so that destroying the window does not also schedule a
    // deletion. Entries are erased after the loop to keep its iterator valid.
    QObject::disconnect(w.data(), nullptr, w.data(), nullptr);
    delete w.data();
  }
  std::erase_if(windows_, [](const auto& entry) { return entry.first != QLatin1String("main"); });
}

void WindowRegistry::dismiss(const QString& id) {
  if (QQuickWindow* w = window(id)) w->close();
}

void WindowRegistry::closeActive() {
  // Acts on whichever window of the app has focus, the main one included; without focus nothing
  // happens.
  if (QWindow* w = QGuiApplication::focusWindow()) w->close();
}

}  // namespace torvex::app
