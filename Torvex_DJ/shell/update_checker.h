#pragma once

// The manual update check. Only when the user asks, one GET of a small JSON
// version document; its version is compared with the running one and the
// outcome published as `state`. Nothing runs in the background.
//
// The document's address is chosen once, at construction: the argument,
// else TORVEX_DJ_VERSION_URL when it is set and reads as a URL (file
// addresses included), else https://<TORVEX_DJ_UPDATE_HOST>/api/dj-version.json.
// The request runs on a worker thread through libcurl: no cookies, no
// credentials, connect and total limits of 10 s, only http, https and file
// addresses, redirects only to http and https. A download address is offered
// only when its scheme is http or https and it names a host.
//
// Threads: state, check and the alerts belong to the main thread; evaluate
// and isNewer are pure and may run anywhere.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace torvex::models {

struct UpdateState {
  enum class Kind { idle, checking, upToDate, updateAvailable, unreachable };

  Kind kind = Kind::idle;
  // updateAvailable only:
  QString version;
  QUrl download;
  std::optional<QString> notes;

  static UpdateState available(QString version, QUrl download, std::optional<QString> notes);
  bool operator==(const UpdateState& other) const;
  // "idle", "checking", "upToDate", "updateAvailable", "unreachable".
  QString name() const;
  // The case name; an available update adds its version, address and notes.
  QString description() const;
};

// Whether a download address may be handed to the desktop: scheme http or
// https (any case) and a host.
bool offerableDownload(const QUrl& url);

class UpdateChecker : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
  Q_PROPERTY(QString version READ availableVersion NOTIFY stateChanged)
  Q_PROPERTY(QUrl download READ availableDownload NOTIFY stateChanged)
  Q_PROPERTY(QVariant notes READ availableNotes NOTIFY stateChanged)
  Q_PROPERTY(QString hostName READ hostName CONSTANT)

 public:
  static constexpr std::chrono::milliseconds kLimit{10000};
  static constexpr const char* kEnvironmentVariable = "TORVEX_DJ_VERSION_URL";

  // The update site's host (a CMake cache variable); the unreachable texts
  // name it whatever the endpoint.
  static QString siteHost();
  static QUrl liveEndpoint();

  // `currentVersion` gives the running version at each check. `limit`
  // bounds both the connection and the whole request.
  explicit UpdateChecker(std::optional<QUrl> endpoint, std::function<QString()> currentVersion,
                         std::chrono::milliseconds limit = kLimit, QObject* parent = nullptr);
  ~UpdateChecker() override;

  const UpdateState& state() const { return state_; }
  const QUrl& endpoint() const { return endpoint_; }
  QString currentVersion() const;
  QString hostName() const { return siteHost(); }

  // Sets `checking`, fetches off the main thread and sets the result, then
  // logs "[Updates] <address> → <state>" and runs `done`. Returns at once.
  // Overlapping checks each end with their own result.
  void check(std::function<void()> done);
  Q_INVOKABLE void check() { check({}); }

  // The outcome of a fetched document against the running version.
  static UpdateState evaluate(const std::string& data, const QString& currentVersion);
  // True when `version` is strictly newer than `than` (three numeric parts).
  static bool isNewer(const QString& version, const QString& than);

  // For the view tool and tests: a state as if a check had ended with it.
  void setStateForView(const UpdateState& state);

  QString stateName() const { return state_.name(); }
  QString availableVersion() const { return state_.version; }
  QUrl availableDownload() const { return state_.download; }
  QVariant availableNotes() const { return state_.notes ? QVariant(*state_.notes) : QVariant(); }

 Q_SIGNALS:
  void stateChanged();

 private:
  void setState(const UpdateState& next);

  QUrl endpoint_;
  std::function<QString()> currentVersion_;
  std::chrono::milliseconds limit_;
  UpdateState state_;
  // Shared with the workers, so a check that ends after the checker is gone
  // drops its answer.
  std::shared_ptr<bool> alive_;
};

// The endpoint rule above, evaluated now (tests).
QUrl chooseUpdateEndpoint(const std::optional<QUrl>& argument);

// The modal alert that ends a check started from the menu.
class UpdateAlerts : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY presentRequested)
  Q_PROPERTY(QString text READ text NOTIFY presentRequested)
  Q_PROPERTY(QStringList buttons READ buttons NOTIFY presentRequested)

 public:
  struct Alert {
    QString title;
    QString text;
    QStringList buttons;  // the first is the default
  };

  explicit UpdateAlerts(UpdateChecker* checker, QObject* parent = nullptr);

  // The alert for a state, the running version given.
  static Alert alertFor(const UpdateState& state, const QString& current);

  // Starts a check and presents its outcome when it ends; returns at once.
  Q_INVOKABLE void checkAndPresent();
  // "Download" of the presented alert: hands its address to the desktop
  // (the result is ignored).
  Q_INVOKABLE void download();
  // Hands a download address to the desktop when it may be offered (the
  // result is ignored).
  Q_INVOKABLE static void openDownload(const QUrl& url);

  QString title() const { return alert_.title; }
  QString text() const { return alert_.text; }
  QStringList buttons() const { return alert_.buttons; }

 Q_SIGNALS:
  // The alert's texts are set; the window shows it.
  void presentRequested();

 private:
  void present(const UpdateState& state, const QString& current);

  UpdateChecker* checker_;
  Alert alert_;
  QUrl presentedDownload_;
};

}  // namespace torvex::models
