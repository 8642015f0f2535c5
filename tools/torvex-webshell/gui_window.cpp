// The window of torvex-webshell: one Qt WebEngine view of the bundled
// command console, on an off-the-record profile, with the shell's commands
// behind the web channel object "bridge".
//
// Only the page's own origin may be shown: every other navigation, in the
// main frame or a frame inside it, is refused, and so is every new window.
// The bridge can hand out secrets (the MCP server's token), so no remote
// debugging port is opened, whatever the command line or the environment
// asks for, and a debug build reaches the development server on
// 127.0.0.1:5174 only where TORVEX_WEBSHELL_DEV is "1".

#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui.h"
#include "gui_bridge.h"
#include "gui_scheme.h"
#include "quit_signals/quit_signals.h"

namespace torvex::webshell_tool {

namespace {

constexpr int kSmokeLimitMs = 30'000;

bool opens_debugging(std::string_view argument) {
  return argument.starts_with("--remote-debugging") || argument.starts_with("--remote-allow-origins");
}

// Chromium reads the application's arguments and QTWEBENGINE_CHROMIUM_FLAGS;
// both lose every remote-debugging switch, and Qt's own variable goes.
std::vector<char*> without_debugging(int argc, char** argv) {
  qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  const QStringList flags = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(' ', Qt::SkipEmptyParts);
  QStringList kept;
  for (const QString& flag : flags) {
    if (!opens_debugging(flag.toStdString())) kept << flag;
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.join(' ').toLocal8Bit());
  std::vector<char*> out;
  for (int i = 0; i < argc; ++i) {
    if (!opens_debugging(argv[i])) out.push_back(argv[i]);
  }
  out.push_back(nullptr);
  return out;
}

QUrl home_url() {
#ifdef TORVEX_WEBSHELL_DEV_SERVER
  if (qgetenv("TORVEX_WEBSHELL_DEV") == "1") return QUrl("http://127.0.0.1:5174/");
#endif
  return bundled_page_url();
}

void write_line(const std::string& line, std::FILE* stream) {
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, QUrl home, QObject* parent) : QWebEnginePage(profile, parent), home_(std::move(home)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return same_origin(url, home_); }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  // The page's warnings and errors go to standard error.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    if (level == InfoMessageLevel) return;
    write_line("page: " + message.toStdString() + " (" + source.toStdString() + ":" + std::to_string(line) + ")",
               stderr);
  }

 private:
  QUrl home_;
};

void harden(QWebEngineSettings* settings) {
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
}

// The smoke page marks its top left corner once its answer shows (the
// colour of "html.smoke-shown body::after" in console.css).
constexpr QRgb kShownMark = qRgb(0xfe, 0x01, 0xfe);

// Grabs the view once a grab shows the smoke page's mark, trying again after
// each frame the view's render widget paints (the page's compositor hands
// its frames to Qt on its own time, so the frame that shows the answer may
// come after the page said so).
class MarkedGrab : public QObject {
 public:
  MarkedGrab(QWebEngineView& view, std::function<void(const QImage&)> then)
      : QObject(&view), view_(view), canvas_(view.focusProxy() != nullptr ? view.focusProxy() : &view),
        then_(std::move(then)) {
    canvas_->installEventFilter(this);
    QTimer::singleShot(0, this, [this] { attempt(); });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, [this] { attempt(); });
    return false;
  }

 private:
  void attempt() {
    if (done_) return;
    const QImage image = view_.grab().toImage();
    if (image.isNull() || image.pixel(0, 0) != kShownMark) return;
    done_ = true;
    canvas_->removeEventFilter(this);
    then_(image);
  }

  QWebEngineView& view_;
  QWidget* canvas_;
  std::function<void(const QImage&)> then_;
  bool done_ = false;
};

QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

int run_gui(int argc, char** argv, webshell::App& app, const GuiOptions& options) {
  register_page_scheme();
  std::vector<char*> args = without_debugging(argc, argv);
  int qt_argc = static_cast<int>(args.size()) - 1;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(qt_argc, args.data());
  QApplication::setApplicationName(qstring(webshell::kShellAppId));

  const bool smoke = options.smoke_png.has_value();
  auto relay = std::make_shared<BridgeRelay>();
  if (options.events != nullptr) options.events->connect(bridge_event_receiver(relay));

  // A profile without a storage name is off the record: no cookies, cache
  // or storage reach the disk.
  PageSchemeHandler scheme_handler;
  QWebEngineProfile profile;
  profile.installUrlSchemeHandler(bundled_page_url().scheme().toUtf8(), &scheme_handler);
  harden(profile.settings());

  auto view = std::make_unique<QWebEngineView>();
  view->setObjectName("main");
  view->setWindowTitle(qstring(webshell::kProductName));
  view->resize(1280, 800);
  view->setMinimumSize(1024, 700);

  const QUrl home = home_url();
  auto* page = new Page(&profile, home, view.get());
  page->setBackgroundColor(QColor(0x14, 0x16, 0x1b));
  Bridge bridge(app, relay, smoke);
  QWebChannel channel;
  channel.registerObject("bridge", &bridge);
  page->setWebChannel(&channel);
  view->setPage(page);

  int smoke_status = 1;
  if (smoke) {
    const QString png = QString::fromStdString(options.smoke_png->string());
    QObject::connect(&bridge, &Bridge::smokeAnswerShown, &application, [&, png](bool ok, const QString& shown) {
      new MarkedGrab(*view, [&, png, ok, shown](const QImage& image) {
        QDir().mkpath(QFileInfo(png).absolutePath());
        const bool saved = image.save(png, "PNG");
        write_line("smoke: " + shown.toStdString(), stdout);
        if (!saved) write_line("smoke: could not write " + png.toStdString(), stderr);
        smoke_status = ok && saved ? 0 : 1;
        QApplication::exit(smoke_status);
      });
    });
    QTimer::singleShot(kSmokeLimitMs, &application, [] {
      write_line("smoke: no answer shown within 30 s", stderr);
      QApplication::exit(1);
    });
  }

  QObject::connect(page, &QWebEnginePage::loadFinished, &application, [&home](bool ok) {
    if (!ok) write_line("torvex-webshell: the page " + home.toString().toStdString() + " did not load", stderr);
  });
  view->load(home);
  view->show();
  // A quit signal closes the window as its close button does. Caught again
  // here: Qt WebEngine's start-up above puts the signals back to their
  // defaults.
  std::unique_ptr<QSocketNotifier> quit_signal;
  if (const int fd = quit_signals::install(); fd >= 0) {
    quit_signal = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(quit_signal.get(), &QSocketNotifier::activated, &application, [&quit_signal] {
      quit_signal->setEnabled(false);
      write_line("torvex-webshell: " + quit_signals::signal_name(quit_signals::requested()) + ": quitting", stderr);
      QApplication::quit();
    });
  }
  const int status = QApplication::exec();
  // The page goes before its profile; events and late answers then find
  // no window.
  if (options.events != nullptr) options.events->connect(nullptr);
  view.reset();
  return smoke ? smoke_status : status;
}

}  // namespace torvex::webshell_tool
