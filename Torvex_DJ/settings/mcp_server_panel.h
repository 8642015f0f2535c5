#pragma once

// The model of the local MCP server panel: the server's switch, port, token
// (revealed or masked inside the client snippet), bind error and a status
// line that clears itself 2.5 s after an action that succeeded.
//
// Only the user's toggle switches the server: a status read that finds it
// on or off changes what the panel shows, never the server. A rotated token
// is not revealed by the rotation; a copied snippet with the live token is
// taken off the clipboard after 60 s if it is still there.
//
// Main thread only; the core calls run on a worker, one at a time, and their
// answers are applied on the main thread.

#include <QObject>
#include <QString>
#include <QVariant>
#include <qqml.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_model.h"
#include "shell/serial_worker.h"

namespace torvex::models {

// The local MCP server's operations of the core. bindings() calls the real
// wrappers; a test supplies its own. Failures are thrown.
struct McpCore {
  std::function<std::string()> status;
  std::function<std::string(bool enabled)> setEnabled;
  std::function<std::string(std::uint32_t port)> setPort;
  std::function<std::string()> rotateToken;
  std::function<std::string(bool revealed)> setTokenRevealed;

  static McpCore bindings();
};

// The desktop clipboard's plain text.
struct Clipboard {
  std::function<void(const QString& text)> set;
  std::function<QString()> get;
  static Clipboard desktop();
};

class McpServerPanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(QString port READ portText WRITE setPortText NOTIFY changed)
  Q_PROPERTY(QString snippet READ snippetText NOTIFY changed)
  Q_PROPERTY(QString serverState READ serverStateText NOTIFY changed)
  Q_PROPERTY(QString bindReason READ bindReasonText NOTIFY changed)
  Q_PROPERTY(bool tokenRevealed READ tokenRevealed NOTIFY changed)
  Q_PROPERTY(QVariant statusLine READ statusLineValue NOTIFY changed)
  // "Running on :<port>", "Starting…" or "Off".
  Q_PROPERTY(QString label READ label NOTIFY changed)
  Q_PROPERTY(bool canApplyPort READ canApplyPort NOTIFY changed)

 public:
  static constexpr int kStatusClearMs = 2500;
  static constexpr int kClipboardClearMs = 60000;

  // What the view tool shows in place of the core: a model made over the
  // bindings while a seed is installed answers every call with the seed's
  // status (or throws its error) and leaves the clipboard alone.
  struct ViewSeed {
    std::string statusJson = "{}";
    std::optional<std::string> actionError;
  };
  static void installViewSeed(std::optional<ViewSeed> seed);

  explicit McpServerPanelModel(QObject* parent = nullptr);
  McpServerPanelModel(McpCore core, Worker worker, Scheduler later, Clipboard clipboard, QObject* parent = nullptr);
  ~McpServerPanelModel() override;

  bool enabled() const { return enabled_; }
  bool running() const { return running_; }
  const std::string& port() const { return port_; }
  const std::string& snippet() const { return snippet_; }
  const std::string& serverState() const { return serverState_; }
  const std::string& bindReason() const { return bindReason_; }
  bool tokenRevealed() const { return tokenRevealed_; }
  const std::optional<std::string>& statusLine() const { return statusLine_; }

  Q_INVOKABLE void refresh();
  // The user's toggle.
  Q_INVOKABLE void toggle(bool on);
  Q_INVOKABLE void applyPort();
  Q_INVOKABLE void rotateToken();
  Q_INVOKABLE void toggleReveal();
  Q_INVOKABLE void copySnippet();

  void applyRefresh(const std::string& json);
  void applyStatusJson(const std::string& json);
  // The port text as the core takes it: spaces and tabs trimmed, digits with
  // an optional leading "+", in the unsigned 32-bit range; absent otherwise.
  static std::optional<std::uint32_t> parsePort(const std::string& text);
  // A snippet that carries a token rather than the mask.
  static bool carriesToken(const std::string& snippet);

 Q_SIGNALS:
  void changed();

 private:
  using Action = std::function<std::string(const McpCore& core)>;
  void act(Action action, std::function<void(const std::string& answer)> done, bool refreshOnFailure);
  void setStatusLine(std::optional<std::string> line);
  void scheduleClear();

  QString portText() const { return QString::fromStdString(port_); }
  void setPortText(const QString& text);
  QString snippetText() const { return QString::fromStdString(snippet_); }
  QString serverStateText() const { return QString::fromStdString(serverState_); }
  QString bindReasonText() const { return QString::fromStdString(bindReason_); }
  QVariant statusLineValue() const;
  QString label() const;
  bool canApplyPort() const;

  McpCore core_;
  Worker worker_;
  Scheduler later_;
  Clipboard clipboard_;

  bool enabled_ = false;
  bool running_ = false;
  std::string port_ = "8471";
  std::string snippet_;
  std::string serverState_ = "disabled";
  std::string bindReason_;
  bool tokenRevealed_ = false;
  std::optional<std::string> statusLine_;

  std::unique_ptr<SerialWorker> ownWorker_;
};

}  // namespace torvex::models
