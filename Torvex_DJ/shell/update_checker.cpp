/*
 * Fetches a small version document, judges it against the running version and turns the outcome
 * into an alert. A check starts on the main thread, runs the transfer and evaluate on a pool
 * thread, then posts the result back to the main thread, where the state is set, logged and passed
 * on by a callback. The worker holds copies of what it needs and leaves the checker's members
 * alone. Failures of transfer, status or format all end as unreachable, while a newer version
 * without a usable download address counts as up to date.
 */
#include "shell/update_checker.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QThreadPool>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/log.h"

#ifndef TORVEX_DJ_UPDATE_HOST
// A bare host name: liveEndpoint puts the scheme before it and the path after it, and the alerts
// show it to the user as it stands.
#define TORVEX_DJ_UPDATE_HOST "torvex.app"
#endif

namespace torvex::models {

// ---------------------------------------------------------------------------
// State

UpdateState UpdateState::available(QString version, QUrl download, std::optional<QString> notes) {
  UpdateState s;
  s.kind = Kind::updateAvailable;
  s.version = std::move(version);
  s.download = std::move(download);
  s.notes = std::move(notes);
  return s;
}

// Version, address and notes count only for an available update, so two states of another kind are
// equal whatever those fields hold. setState relies on this to skip needless signals.
bool UpdateState::operator==(const UpdateState& other) const {
  if (kind != other.kind) return false;
  if (kind != Kind::updateAvailable) return true;
  return version == other.version && download == other.download && notes == other.notes;
}

QString UpdateState::name() const {
  switch (kind) {
    case Kind::idle: return QStringLiteral("idle");
    case Kind::checking: return QStringLiteral("checking");
    case Kind::upToDate: return QStringLiteral("upToDate");
    case Kind::updateAvailable: return QStringLiteral("updateAvailable");
    case Kind::unreachable: return QStringLiteral("unreachable");
  }
  return QStringLiteral("idle");
}

QString UpdateState::description() const {
  if (kind != Kind::updateAvailable) return name();
  QString out = name() + QStringLiteral("(version: ") + version + QStringLiteral(", download: ") +
                download.toString(QUrl::FullyEncoded) + QStringLiteral(", notes: ");
  out += notes ? *notes : QStringLiteral("none");
  return out + QStringLiteral(")");
}

// Both evaluate and openDownload apply this test; the second is needed because QML can call
// openDownload with a URL that never went through evaluate. A file address fails on its scheme.
bool offerableDownload(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// ---------------------------------------------------------------------------
// Endpoint

QString UpdateChecker::siteHost() { return QStringLiteral(TORVEX_DJ_UPDATE_HOST); }

QUrl UpdateChecker::liveEndpoint() {
  return QUrl(QStringLiteral("https://") + siteHost() + QStringLiteral("/api/dj-version.json"));
}

QUrl chooseUpdateEndpoint(const std::optional<QUrl>& argument) {
  // An argument is taken as it is, even when invalid; only the environment's text is checked.
  if (argument) return *argument;
  const QString env = qEnvironmentVariable(UpdateChecker::kEnvironmentVariable);
  if (!env.isEmpty()) {
    const QUrl url(env, QUrl::StrictMode);
    // A plain path parses as a valid relative URL, so validity alone is not enough; without a
    // scheme the live endpoint is used.
    if (url.isValid() && !url.scheme().isEmpty()) return url;
  }
  return UpdateChecker::liveEndpoint();
}

// ---------------------------------------------------------------------------
// Fetch

namespace {

// Bodies past this are not version documents.
constexpr std::size_t kMaxBody = 1 << 20;

struct Fetched {
  bool ok = false;     // the transfer completed
  bool http = false;   // an http(s) response, whose status counts
  long status = 0;
  std::string body;
};

// The write callback of libcurl, which treats a return value other than the size offered as an
// error. The limit is tested before appending: with 1,048,000 bytes held, a further 1,000 would
// pass 1,048,576 and are refused, while a body of exactly the limit is kept.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body->size() + n > kMaxBody) return 0;  // ends the transfer as failed
  body->append(data, n);
  return n;
}

// Blocks until the transfer ends or the limit passes, so it belongs on a worker thread. On failure
// ok stays false and body may hold a partial document, so test ok before reading it.
Fetched fetch(const std::string& url, std::chrono::milliseconds limit) {
  static std::once_flag once;
  // Global set-up must happen once before the first handle, and overlapping checks may arrive here
  // on different threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Fetched out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return out;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // Narrower than the list for the first address: a local file may be named directly, but a server
  // cannot redirect the request to one.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
  if (curl_easy_perform(c) != CURLE_OK) return out;
  out.ok = true;
  const char* scheme = nullptr;
  curl_easy_getinfo(c, CURLINFO_SCHEME, &scheme);
  const std::string s = scheme == nullptr ? std::string() : std::string(scheme);
  // libcurl may report the scheme in either case. A file transfer has no HTTP status, so its 0
  // must not be read as a failure.
  out.http = s == "http" || s == "https" || s == "HTTP" || s == "HTTPS";
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

}  // namespace

UpdateChecker::UpdateChecker(std::optional<QUrl> endpoint, std::function<QString()> currentVersion,
                             std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent),
      endpoint_(chooseUpdateEndpoint(endpoint)),
      currentVersion_(std::move(currentVersion)),
      limit_(limit) {}

UpdateChecker::~UpdateChecker() = default;

QString UpdateChecker::currentVersion() const {
  // Without a version source the running version reads as 0.0.0, so any document version with a
  // non-zero part counts as newer.
  return currentVersion_ ? currentVersion_() : QStringLiteral("0.0.0");
}

void UpdateChecker::setState(const UpdateState& next) {
  if (next == state_) return;
  state_ = next;
  Q_EMIT stateChanged();
}

void UpdateChecker::setStateForView(const UpdateState& state) { setState(state); }

// The running version is read here, on the main thread, and the worker compares with that copy.
// The QPointer is passed along but only tested and followed in the posted step, back on the main
// thread. If the checker is gone by then, the result is dropped and done does not run.
void UpdateChecker::check(std::function<void()> done) {
  setState(UpdateState{UpdateState::Kind::checking, {}, {}, std::nullopt});
  const QString current = currentVersion();
  const std::string url = endpoint_.toString(QUrl::FullyEncoded).toStdString();
  const std::chrono::milliseconds limit = limit_;
  QPointer<UpdateChecker> self(this);
  auto work = [self, url, limit, current, done = std::move(done)]() mutable {
    UpdateState result{UpdateState::Kind::unreachable, {}, {}, std::nullopt};
    try {
      const Fetched f = fetch(url, limit);
      // Only an http(s) response needs a status of 200 to 299; a file is judged by its content
      // alone. When the test fails, the result stays unreachable.
      if (f.ok && !(f.http && (f.status < 200 || f.status > 299))) result = evaluate(f.body, current);
    } catch (...) {
      // An exception that left the pool's task would end the process, so it becomes an ordinary
      // unreachable outcome.
      result = UpdateState{UpdateState::Kind::unreachable, {}, {}, std::nullopt};
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, result, done = std::move(done)] {
          if (!self) return;
          self->setState(result);
          logLine("[Updates] " + self->endpoint_.toString(QUrl::FullyEncoded).toStdString() + " \u2192 " +
                  result.description().toStdString());
          // Runs after setState, so the callback finds this check's own result in state().
          if (done) done();
        },
        Qt::QueuedConnection);
  };
  QThreadPool::globalInstance()->start(std::move(work));
}

// ---------------------------------------------------------------------------
// Evaluate and compare

namespace {

// A key that is absent or null reads as absent; one of another type makes
// the document unreadable.
bool readOptionalText(const nlohmann::json& doc, const char* key, std::optional<std::string>& out) {
  const auto it = doc.find(key);
  // True with out left empty: absence is acceptable, and only a wrong type returns false.
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The three numeric parts of a version text.
std::vector<std::int64_t> versionParts(const QString& text) {
  // Text after the first dash is dropped, so "1.4.0-beta.2" counts as 1.4.0. A text of dashes
  // alone leaves no pieces, is used whole and gives 0.0.0.
  QStringList pieces = text.split(QLatin1Char('-'), Qt::SkipEmptyParts);
  const QString head = pieces.isEmpty() ? text : pieces.first();
  std::vector<std::int64_t> parts;
  for (const QString& piece : head.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
    std::string digits;
    bool ascii = true;
    for (const char32_t cp : piece.toUcs4()) {
      // Reading stops at the first character that is not a number: "4rc1" gives 4 and "rc4" gives
      // 0. A digit outside ASCII turns the whole piece into 0.
      if (!QChar::isNumber(cp)) break;
      if (cp < U'0' || cp > U'9') ascii = false;
      digits.push_back(static_cast<char>(cp));
    }
    std::int64_t value = 0;
    if (ascii && !digits.empty()) {
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // A number too large for 64 bits also counts as 0.
      if (ec != std::errc() || end != digits.data() + digits.size()) value = 0;
    }
    parts.push_back(value);
  }
  parts.resize(3, 0);
  return parts;
}

}  // namespace

bool UpdateChecker::isNewer(const QString& version, const QString& than) {
  // Vectors compare from the left by number, so 1.10.0 is newer than 1.9.3. Equal parts are not
  // newer, hence 2.0.0 is not offered over 2.0.0-beta.
  return versionParts(version) > versionParts(than);
}

UpdateState UpdateChecker::evaluate(const std::string& data, const QString& currentVersion) {
  const UpdateState unreachable{UpdateState::Kind::unreachable, {}, {}, std::nullopt};
  const UpdateState upToDate{UpdateState::Kind::upToDate, {}, {}, std::nullopt};
  // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
  const nlohmann::json doc = nlohmann::json::parse(data, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return unreachable;
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return unreachable;
  std::optional<std::string> build, notes, download, date, minimum;
  // Types are checked before versions are compared, so a document with "build": 7 is unreachable
  // even when it offers nothing newer.
  if (!readOptionalText(doc, "build", build) || !readOptionalText(doc, "releaseNotes", notes) ||
      !readOptionalText(doc, "downloadURL", download) || !readOptionalText(doc, "releaseDate", date) ||
      !readOptionalText(doc, "minimumVersion", minimum)) {
    return unreachable;
  }
  const QString offered = QString::fromStdString(version->get<std::string>());
  if (!isNewer(offered, currentVersion)) return upToDate;
  if (!download || download->empty()) return upToDate;
  const QUrl url(QString::fromStdString(*download), QUrl::StrictMode);
  if (!offerableDownload(url)) return upToDate;
  std::optional<QString> shownNotes;
  if (notes) {
    // White space and line breaks at both ends, Unicode's included.
    const QString trimmed = QString::fromStdString(*notes).trimmed();
    // Blank notes stay absent, which keeps an empty paragraph out of the alert.
    if (!trimmed.isEmpty()) shownNotes = trimmed;
  }
  return UpdateState::available(offered, url, shownNotes);
}

// ---------------------------------------------------------------------------
// Alerts

UpdateAlerts::UpdateAlerts(UpdateChecker* checker, QObject* parent) : QObject(parent), checker_(checker) {}

UpdateAlerts::Alert UpdateAlerts::alertFor(const UpdateState& state, const QString& current) {
  switch (state.kind) {
    case UpdateState::Kind::upToDate:
      return {QStringLiteral("You're on the latest"),
              QStringLiteral("Torvex DJ ") + current + QStringLiteral(" is the newest version."),
              {QStringLiteral("OK")}};
    case UpdateState::Kind::updateAvailable: {
      QString text = QStringLiteral("You have ") + current + QStringLiteral(".");
      if (state.notes) text += QStringLiteral("\n\n") + *state.notes;
      return {QStringLiteral("Torvex DJ ") + state.version + QStringLiteral(" is available"), text,
              {QStringLiteral("Download"), QStringLiteral("Later")}};
    }
    // Takes idle and checking as well as unreachable.
    default: {
      const QString host = UpdateChecker::siteHost();
      return {QStringLiteral("Couldn't reach ") + host + QStringLiteral(" \u2014 try again later"),
              QStringLiteral("The update check needs a connection to ") + host +
                  QStringLiteral(". Nothing else in the app depends on it."),
              {QStringLiteral("OK")}};
    }
  }
}

// The alerts object may be destroyed while the request runs, hence the QPointer. The checker needs
// no such guard, as it runs the callback only while it exists.
void UpdateAlerts::checkAndPresent() {
  QPointer<UpdateAlerts> self(this);
  checker_->check([self] {
    if (self) self->present(self->checker_->state(), self->checker_->currentVersion());
  });
}

void UpdateAlerts::present(const UpdateState& state, const QString& current) {
  alert_ = alertFor(state, current);
  // Other outcomes clear the address, so download() cannot open one left from an earlier alert.
  // Both members are set before the signal, because its receivers read them.
  presentedDownload_ = state.kind == UpdateState::Kind::updateAvailable ? state.download : QUrl();
  Q_EMIT presentRequested();
}

void UpdateAlerts::download() { openDownload(presentedDownload_); }

void UpdateAlerts::openDownload(const QUrl& url) {
  if (offerableDownload(url)) QDesktopServices::openUrl(url);
}

}  // namespace torvex::models
