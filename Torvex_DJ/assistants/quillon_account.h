#pragma once

// The model of the gateway account section: the account's status, a sign-in
// by the device authorization grant the core carries out (start, the user
// code and the verification page, polls at the gateway's interval, growing
// by 5 s after each request to slow down), cancel and sign-out. It never
// sees a token or a key.
//
// Main thread only. The status, start, poll and sign-out calls run on a
// worker, one at a time; the waits between polls are single-shot timers. A
// sign-in task that was cancelled (by "Cancel", a new sign-in or the section
// going away) changes nothing more; a start answer it still receives has its
// handle cancelled in the core.

#include <QObject>
#include <QString>
#include <QUrl>
#include <qqml.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_model.h"
#include "shell/serial_worker.h"

namespace torvex::models {

// The gateway account operations of the core. bindings() calls the real
// wrappers; a test supplies its own. Failures are thrown.
struct AccountCore {
  std::function<std::string()> status;
  std::function<std::string()> signinStart;
  std::function<std::string(std::uint64_t handle)> signinPoll;
  std::function<void(std::uint64_t handle)> signinCancel;
  std::function<void()> signout;

  static AccountCore bindings();
};

class QuillonAccountModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // "unknown", "signedOut", "starting", "waiting", "signedIn" or "failed".
  Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
  // The user code (waiting), the summary (signedIn) or the message (failed).
  Q_PROPERTY(QString phaseText READ phaseText NOTIFY changed)
  Q_PROPERTY(QString email READ emailText NOTIFY changed)
  Q_PROPERTY(QString accountSite READ accountSite CONSTANT)

 public:
  enum class Phase { unknown, signedOut, starting, waiting, signedIn, failed };

  static constexpr double kDefaultInterval = 5.0;
  static constexpr double kSlowDownStep = 5.0;
  // The longest wait between polls; a larger interval is taken as this.
  static constexpr double kLongestWait = 600.0;

  // Opens a verification page in the default browser.
  using Opener = std::function<void(const QUrl& url)>;

  // What the view tool shows in place of the core: a model made over the
  // bindings while a seed is installed answers from it and opens nothing.
  struct ViewSeed {
    std::string statusJson = "{}";
    std::string startJson = "{}";
    std::string pollJson = R"({"state": "pending"})";
    std::optional<std::string> startError;
  };
  static void installViewSeed(std::optional<ViewSeed> seed);

  explicit QuillonAccountModel(QObject* parent = nullptr);
  // `refreshCopilot` re-reads whether the copilot is configured.
  QuillonAccountModel(AccountCore core, Worker worker, Scheduler later, Opener opener,
                      std::function<void()> refreshCopilot, QObject* parent = nullptr);
  ~QuillonAccountModel() override;

  Phase phase() const { return phase_; }
  const std::string& text() const { return text_; }
  const std::optional<std::uint64_t>& flowHandle() const { return flowHandle_; }
  const std::string& verificationUrl() const { return verificationUrl_; }

  Q_INVOKABLE void refreshStatus();
  void applyStatus(const std::string& json);
  Q_INVOKABLE void startSignIn();
  Q_INVOKABLE void openVerificationUrl();
  Q_INVOKABLE void cancelSignIn();
  Q_INVOKABLE void signOut();
  // The section went away: the pending sign-in stops polling, nothing else.
  Q_INVOKABLE void disappear();

  // Whether the page may be opened: https on the gateway's API or sign-in
  // host (builds with tests: also the bases their environment names).
  static bool mayOpen(const QUrl& url);
  // "Signed in[ as email][ — $x.xx credits | — credits unavailable (offline?)]".
  static std::string summary(const std::string& email, std::optional<double> credits, bool creditsError);

 Q_SIGNALS:
  void changed();
  // After a sign-in ends signed in, and after every sign-out.
  void accountChanged();

 private:
  void applyStart(std::uint64_t task, const std::string& answer);
  void schedulePoll(std::uint64_t task, std::uint64_t handle, double wait);
  void applyPoll(std::uint64_t task, std::uint64_t handle, double wait, const std::string& answer);
  void fail(std::string message);
  void setPhase(Phase phase, std::string text = {});

  QString phaseName() const;
  QString phaseText() const { return QString::fromStdString(text_); }
  QString emailText() const { return QString::fromStdString(email_); }
  QString accountSite() const;

  AccountCore core_;
  Worker worker_;
  Scheduler later_;
  Opener opener_;
  std::function<void()> refreshCopilot_;

  Phase phase_ = Phase::unknown;
  std::string text_;
  std::string email_;
  // The running sign-in task's number; 0 while none runs.
  std::uint64_t task_ = 0;
  std::uint64_t lastTask_ = 0;
  std::optional<std::uint64_t> flowHandle_;
  std::string verificationUrl_;

  std::unique_ptr<SerialWorker> ownWorker_;
};

}  // namespace torvex::models
