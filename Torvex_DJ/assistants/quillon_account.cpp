/*
 * Signs the user in to an account through the browser and keeps the phase and text that a view
 * shows. startSignIn asks the core for a sign-in, applyStart shows its code and opens the address,
 * then schedulePoll and applyPoll take turns until the core reports a final state. Core calls run
 * on the worker, and their answers go through postTo before they touch the model. task_ names the
 * current attempt: once it is 0 or a newer number, the older attempt's timers stop and its poll
 * answers are ignored.
 */
#include "assistants/quillon_account.h"

#include <QDesktopServices>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "assistants/copilot_model.h"
#include "bindings/core_call.h"
#include "gateway_config/gateway_config.h"
#include "shell/json_fields.h"
#include "shell/text_values.h"
#include "torvex_dj_ops.h"

namespace torvex::models {

namespace b = torvex::bindings;
using nlohmann::json;

namespace {

// The constructor without a core reads this seed, so it must be installed before that model is
// made; a later change does not reach an existing model.
std::optional<QuillonAccountModel::ViewSeed>& accountViewSeed() {
  static std::optional<QuillonAccountModel::ViewSeed> seed;
  return seed;
}

// A missing member and one that is not a number both come back absent, so callers need a single
// fallback.
std::optional<double> number(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Scheme, host and port of a base address as a URL.
QUrl baseUrl(std::string_view base) { return QUrl(QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size()))); }

// A missing port takes the scheme's default, so an https address without a port matches the same
// host with port 443 written out.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
         a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

}  // namespace

AccountCore AccountCore::bindings() {
  AccountCore c;
  c.status = [] { return b::ffiQuillonAccountStatus(); };
  c.signinStart = [] { return b::ffiQuillonSigninStart(); };
  c.signinPoll = [](std::uint64_t handle) { return b::ffiQuillonSigninPoll(handle); };
  c.signinCancel = [](std::uint64_t handle) { b::ffiQuillonSigninCancel(handle); };
  c.signout = [] { b::ffiQuillonSignout(); };
  return c;
}

void QuillonAccountModel::installViewSeed(std::optional<ViewSeed> seed) { accountViewSeed() = std::move(seed); }

namespace {

AccountCore seededAccountCore(const QuillonAccountModel::ViewSeed& seed) {
  AccountCore c;
  // The lambdas hold their own copies of the seed, so they keep working when the installed one is
  // replaced.
  c.status = [seed] { return seed.statusJson; };
  c.signinStart = [seed] {
    // Thrown rather than returned, so a seeded failure takes the same catch path in startSignIn as
    // one from the core.
    if (seed.startError) throw b::FfiError(b::FfiErrorCase::StateUnavailable, *seed.startError);
    return seed.startJson;
  };
  c.signinPoll = [seed](std::uint64_t) { return seed.pollJson; };
  c.signinCancel = [](std::uint64_t) {};
  c.signout = [] {};
  return c;
}

}  // namespace

QuillonAccountModel::QuillonAccountModel(QObject* parent)
    : QuillonAccountModel(accountViewSeed() ? seededAccountCore(*accountViewSeed()) : AccountCore::bindings(), nullptr,
                          nullptr, nullptr, [] { CopilotModel::shared().refreshConfig(); }, parent) {
  // Set after the delegated constructor has run, because that one replaces a null opener with the
  // desktop's browser.
  if (accountViewSeed()) opener_ = [](const QUrl&) {};
}

QuillonAccountModel::QuillonAccountModel(AccountCore core, Worker worker, Scheduler later, Opener opener,
                                         std::function<void()> refreshCopilot, QObject* parent)
    : QObject(parent),
      core_(std::move(core)),
      worker_(std::move(worker)),
      later_(std::move(later)),
      opener_(std::move(opener)),
      refreshCopilot_(std::move(refreshCopilot)) {
  orOwnWorker(worker_, ownWorker_);
  if (!later_) later_ = preciseTimersOn(this);
  if (!opener_) opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (!refreshCopilot_) refreshCopilot_ = [] {};
}

QuillonAccountModel::~QuillonAccountModel() = default;

// ---- status -----------------------------------------------------------------

std::string QuillonAccountModel::summary(const std::string& email, std::optional<double> credits, bool creditsError) {
  std::string s = "Signed in";
  if (!email.empty()) s += " as " + email;
  // A finite amount wins over the error flag: 12.5 credits reads "$12.50 credits" even when
  // creditsError is set. Without either, the text ends after the email.
  if (credits && std::isfinite(*credits)) {
    char amount[64];
    std::snprintf(amount, sizeof amount, "$%.2f", *credits);
    s += std::string(" \u2014 ") + amount + " credits";
  } else if (creditsError) {
    s += " \u2014 credits unavailable (offline?)";
  }
  return s;
}

void QuillonAccountModel::refreshStatus() {
  // The core function is copied into the call, so the worker thread does not read core_ from the
  // model.
  worker_([this, status = core_.status] {
    const std::string answer = status();
    postTo(this, [this, answer] { applyStatus(answer); });
  });
}

void QuillonAccountModel::applyStatus(const std::string& text) {
  // An answer that is not a JSON object counts as signed out. Otherwise signed_in is looked at
  // before stale_key, so a stale key matters only when the core does not report a sign-in.
  const std::optional<json> o = json_fields::object(text);
  if (!o) {
    setPhase(Phase::signedOut);
    return;
  }
  email_ = json_fields::text(*o, "email").value_or("");
  if (json_fields::flag(*o, "signed_in", false)) {
    setPhase(Phase::signedIn, summary(email_, number(*o, "credits_remaining"), o->contains("credits_error")));
  } else if (json_fields::flag(*o, "stale_key", false)) {
    setPhase(Phase::failed, "Your key was revoked or expired \u2014 sign in again.");
  } else {
    setPhase(Phase::signedOut);
  }
}

// ---- sign-in ----------------------------------------------------------------------

void QuillonAccountModel::startSignIn() {
  setPhase(Phase::starting);
  // A new number makes whatever is still under way for an earlier attempt out of date.
  const std::uint64_t task = ++lastTask_;
  task_ = task;
  worker_([this, task, start = core_.signinStart] {
    std::string answer;
    std::optional<std::string> error;
    try {
      answer = start();
    } catch (const std::exception& e) {
      error = b::error_text(e);
    }
    postTo(this, [this, task, answer, error] {
      if (error) {
        if (task == task_) fail(*error);
        return;
      }
      applyStart(task, answer);
    });
  });
}

void QuillonAccountModel::applyStart(std::uint64_t task, const std::string& answer) {
  const std::optional<json> o = json_fields::object(answer);
  // Read before the task test, because an answer that comes too late still needs its handle for
  // the cancel call.
  const std::optional<std::uint64_t> handle =
      o ? json_fields::counted(*o, "handle", std::numeric_limits<std::uint64_t>::max()) : std::nullopt;
  if (task != task_) {
    // Cancelled while the start was in flight: the core drops the sign-in.
    if (handle) worker_([cancel = core_.signinCancel, h = *handle] { cancel(h); });
    return;
  }
  const std::optional<std::string> code = o ? json_fields::text(*o, "user_code") : std::nullopt;
  if (!handle || !code) {
    fail("Unexpected sign-in response.");
    return;
  }
  flowHandle_ = *handle;
  // Prefers the complete address and falls back to the plain one; with neither the text is empty
  // and openVerificationUrl opens nothing, while the code is still shown.
  verificationUrl_ = json_fields::text(*o, "verification_uri_complete")
                         .value_or(json_fields::text(*o, "verification_uri").value_or(""));
  double interval = number(*o, "interval").value_or(kDefaultInterval);
  // Replaced before the clamp below, whose comparisons would not deal with a NaN. The clamp then
  // raises an interval of 0.2 s to 1 s.
  if (!std::isfinite(interval)) interval = kDefaultInterval;
  setPhase(Phase::waiting, *code);
  openVerificationUrl();
  schedulePoll(task, *handle, std::min(std::max(interval, 1.0), kLongestWait));
}

void QuillonAccountModel::schedulePoll(std::uint64_t task, std::uint64_t handle, double wait) {
  if (task != task_) return;
  // Seconds become whole milliseconds, so 1.5 gives 1500. The next poll is scheduled from
  // applyPoll, after the answer to this one, so the polls of one attempt do not overlap.
  later_(static_cast<int>(std::lround(wait * 1000.0)), [this, task, handle, wait] {
    // Tested again after the wait, since the attempt may have been cancelled meanwhile; no core
    // call is made then.
    if (task != task_) return;
    worker_([this, task, handle, wait, poll = core_.signinPoll] {
      std::string answer;
      std::optional<std::string> error;
      try {
        answer = poll(handle);
      } catch (const std::exception& e) {
        error = b::error_text(e);
      }
      postTo(this, [this, task, handle, wait, answer, error] {
        if (error) {
          if (task == task_) fail(*error);
          return;
        }
        applyPoll(task, handle, wait, answer);
      });
    });
  });
}

void QuillonAccountModel::applyPoll(std::uint64_t task, std::uint64_t handle, double wait, const std::string& answer) {
  if (task != task_) return;
  const std::optional<json> o = json_fields::object(answer);
  const std::optional<std::string> state = o ? json_fields::text(*o, "state") : std::nullopt;
  if (!state) {
    fail("Unexpected poll response.");
  } else if (*state == "pending") {
    // The longer wait is passed on to schedulePoll, so it holds for the later polls too and grows
    // with each further slow_down up to kLongestWait.
    if (json_fields::flag(*o, "slow_down", false)) wait = std::min(wait + kSlowDownStep, kLongestWait);
    schedulePoll(task, handle, wait);
    return;
  } else if (*state == "signed_in") {
    // The core has finished with this sign-in, so the handle is dropped and a later cancelSignIn
    // sends no cancel for it.
    flowHandle_.reset();
    task_ = 0;
    setPhase(Phase::signedIn,
             summary(json_fields::text(*o, "email").value_or(""), number(*o, "credits_remaining"), false));
    // The copilot is told to refresh before accountChanged goes out to the listeners.
    refreshCopilot_();
    Q_EMIT accountChanged();
    return;
  } else if (*state == "denied") {
    flowHandle_.reset();
    fail("Sign-in was declined in the browser.");
  } else if (*state == "expired") {
    flowHandle_.reset();
    fail("The sign-in code expired \u2014 try again.");
  } else {
    fail("Unknown sign-in state.");
  }
}

void QuillonAccountModel::fail(std::string message) {
  // Clearing the number first means a timer that is still pending finds another task and ends
  // there.
  task_ = 0;
  setPhase(Phase::failed, std::move(message));
}

// Decides whether an address from the core's answer may go to the browser. An https address must
// match the host and port of one of the two built-in bases; the path is not compared. Builds that
// take bases from the environment also accept an address whose scheme, host and port match one of
// those variables, which is how an http base can pass.
bool QuillonAccountModel::mayOpen(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == "https") {
    for (std::string_view base : {gateway_config::kApiBase, gateway_config::kAuthBase}) {
      const QUrl b = baseUrl(base);
      if (url.host().toLower() == b.host().toLower() && url.port(443) == b.port(443)) return true;
    }
  }
  if (gateway_config::kBasesFromEnvironment) {
    for (const char* variable : {gateway_config::kApiBaseVariable, gateway_config::kAuthBaseVariable}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0' && sameOrigin(url, QUrl(QString::fromUtf8(value)))) return true;
    }
  }
  return false;
}

void QuillonAccountModel::openVerificationUrl() {
  if (verificationUrl_.empty()) return;
  // Strict parsing turns a malformed address into an invalid URL instead of repairing it, and
  // mayOpen refuses invalid ones.
  const QUrl url(QString::fromStdString(verificationUrl_), QUrl::StrictMode);
  if (!mayOpen(url)) return;
  opener_(url);
}

void QuillonAccountModel::cancelSignIn() {
  task_ = 0;
  // Without a handle the start may still be in flight; task_ is already 0, so applyStart then
  // sends the cancel when the answer brings the handle.
  if (flowHandle_) {
    worker_([cancel = core_.signinCancel, h = *flowHandle_] { cancel(h); });
    flowHandle_.reset();
  }
  setPhase(Phase::signedOut);
}

// Ends the polling but keeps the phase and flowHandle_, so a later cancelSignIn can still cancel
// the sign-in in the core.
void QuillonAccountModel::disappear() { task_ = 0; }

void QuillonAccountModel::signOut() {
  worker_([this, signout = core_.signout] {
    try {
      signout();
    } catch (...) {
      // The status read that follows shows what the core holds.
    }
    // Runs whether or not the sign-out threw; the phase stays as it was until refreshStatus brings
    // the core's answer.
    postTo(this, [this] {
      refreshCopilot_();
      Q_EMIT accountChanged();
      refreshStatus();
    });
  });
}

// ---- what the view shows ------------------------------------------------------------

void QuillonAccountModel::setPhase(Phase phase, std::string text) {
  phase_ = phase;
  text_ = std::move(text);
  // Emitted even when the phase and text are the same as before, so a view may get repeated
  // notices.
  Q_EMIT changed();
}

QString QuillonAccountModel::phaseName() const {
  switch (phase_) {
    case Phase::signedOut: return "signedOut";
    case Phase::starting: return "starting";
    case Phase::waiting: return "waiting";
    case Phase::signedIn: return "signedIn";
    case Phase::failed: return "failed";
    case Phase::unknown: break;
  }
  return "unknown";
}

QString QuillonAccountModel::accountSite() const {
  // Uses the host of the built-in API base; the environment variables that mayOpen reads play no
  // part here.
  const QUrl api = baseUrl(gateway_config::kApiBase);
  return "https://" + api.host() + "/account";
}

}  // namespace torvex::models
