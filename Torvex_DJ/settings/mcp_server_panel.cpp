/*
 * Keeps the panel's picture of the MCP server and carries the user's actions to the core. Each
 * core call is a closure run by the worker, and its answer returns through postTo to the main
 * thread, where one of two readers merges the JSON into the members. applyRefresh takes a full
 * status and resets most of what is absent; applyStatusJson takes an action's answer and mostly
 * keeps it. Most actions go through act, which turns an exception into a "Failed: " line. One
 * changed signal serves every property, so the readers emit it once, after their last write.
 */
#include "settings/mcp_server_panel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "shell/json_fields.h"
#include "shell/text_values.h"
#include "torvex_dj_ops.h"

namespace torvex::models {

namespace b = torvex::bindings;
using nlohmann::json;

namespace {

// Only the constructor over the bindings reads the seed, and the core it builds keeps copies:
// installing or dropping a seed later does not reach a model already made.
std::optional<McpServerPanelModel::ViewSeed>& mcpViewSeed() {
  static std::optional<McpServerPanelModel::ViewSeed> seed;
  return seed;
}

// The description a "Failed: " line shows: a core error's localized
// description, else the error's own text.
std::string description(const std::exception& e) {
  if (const auto* ffi = dynamic_cast<const b::FfiError*>(&e)) return ffi->localized_description();
  return e.what();
}

// The full 32-bit range, not the TCP one: 70000 passes here and goes on to the core.
constexpr std::uint64_t kPortMax = std::numeric_limits<std::uint32_t>::max();

// Only the three actions throw the seeded error. Status reads and reveals still answer, so a
// failed action's line can be shown beside a filled panel.
McpCore seededMcpCore(const McpServerPanelModel::ViewSeed& seed) {
  const auto answer = [seed]() -> std::string {
    if (seed.actionError) throw b::FfiError(b::FfiErrorCase::StateUnavailable, *seed.actionError);
    return seed.statusJson;
  };
  McpCore c;
  c.status = [seed] { return seed.statusJson; };
  c.setEnabled = [answer](bool) { return answer(); };
  c.setPort = [answer](std::uint32_t) { return answer(); };
  c.rotateToken = answer;
  c.setTokenRevealed = [seed](bool) { return seed.statusJson; };
  return c;
}

}  // namespace

McpCore McpCore::bindings() {
  McpCore c;
  c.status = [] { return b::ffiMcpStatus(); };
  c.setEnabled = [](bool on) { return b::ffiMcpSetEnabled(on); };
  c.setPort = [](std::uint32_t port) { return b::ffiMcpSetPort(port); };
  c.rotateToken = [] { return b::ffiMcpRotateToken(); };
  c.setTokenRevealed = [](bool revealed) { return b::ffiMcpSetTokenRevealed(revealed); };
  return c;
}

Clipboard Clipboard::desktop() {
  Clipboard c;
  c.set = [](const QString& text) {
    // Null without an application or with a plain QCoreApplication; set then does nothing, and get
    // below returns an empty text.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      app->clipboard()->clear(QClipboard::Clipboard);
      app->clipboard()->setText(text, QClipboard::Clipboard);
    }
  };
  c.get = []() -> QString {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      return app->clipboard()->text(QClipboard::Clipboard);
    }
    return QString();
  };
  return c;
}

void McpServerPanelModel::installViewSeed(std::optional<ViewSeed> seed) { mcpViewSeed() = std::move(seed); }

McpServerPanelModel::McpServerPanelModel(QObject* parent)
    : McpServerPanelModel(mcpViewSeed() ? seededMcpCore(*mcpViewSeed()) : McpCore::bindings(), nullptr, nullptr,
                          Clipboard::desktop(), parent) {}

McpServerPanelModel::McpServerPanelModel(McpCore core, Worker worker, Scheduler later, Clipboard clipboard,
                                         QObject* parent)
    : QObject(parent),
      core_(std::move(core)),
      worker_(std::move(worker)),
      later_(std::move(later)),
      clipboard_(std::move(clipboard)) {
  orOwnWorker(worker_, ownWorker_);
  // copySnippet and scheduleClear call later_ unchecked, and calling an empty std::function
  // throws.
  if (!later_) later_ = preciseTimersOn(this);
}

McpServerPanelModel::~McpServerPanelModel() = default;

// ---- the two readers ---------------------------------------------------------

void McpServerPanelModel::refresh() {
  // The closure takes its own copy of the function, so the worker thread reads no member; `this`
  // serves only as the target of postTo.
  worker_([this, status = core_.status] {
    const std::string answer = status();
    postTo(this, [this, answer] { applyRefresh(answer); });
  });
}

// Text that is no JSON object changes nothing and emits nothing. Absent flags become false and an
// absent snippet empty, but an absent port keeps the field's text.
void McpServerPanelModel::applyRefresh(const std::string& text) {
  const std::optional<json> o = json_fields::object(text);
  if (!o) return;
  enabled_ = json_fields::flag(*o, "enabled", false);
  running_ = json_fields::flag(*o, "running", false);
  if (auto port = json_fields::counted(*o, "port", kPortMax)) port_ = std::to_string(*port);
  snippet_ = json_fields::text(*o, "claude_code_snippet").value_or("");
  tokenRevealed_ = json_fields::flag(*o, "token_revealed", false);
  // The state comes as an object with a reason or as a bare string. The string has no reason, so
  // the old one is cleared rather than left beside a new state; any other shape keeps both.
  if (const auto state = o->find("server_state"); state != o->end()) {
    if (state->is_object()) {
      serverState_ = json_fields::text(*state, "state").value_or("disabled");
      bindReason_ = json_fields::text(*state, "reason").value_or("");
    } else if (state->is_string()) {
      serverState_ = state->get<std::string>();
      bindReason_.clear();
    }
  }
  Q_EMIT changed();
}

// The current values are the defaults, so an answer without "enabled" keeps what toggle has just
// set. An unreadable answer falls back to a full status read.
void McpServerPanelModel::applyStatusJson(const std::string& text) {
  const std::optional<json> o = json_fields::object(text);
  if (!o) {
    refresh();
    return;
  }
  enabled_ = json_fields::flag(*o, "enabled", enabled_);
  running_ = json_fields::flag(*o, "running", running_);
  if (auto snippet = json_fields::text(*o, "claude_code_snippet")) snippet_ = std::move(*snippet);
  // A port sent as 8471.0 or as a string is passed over, and the field keeps its text.
  if (const auto port = o->find("port"); port != o->end() && port->is_number_integer()) {
    if (auto p = json_fields::counted(*o, "port", kPortMax)) port_ = std::to_string(*p);
  }
  if (const auto state = o->find("server_state"); state != o->end() && state->is_object()) {
    if (auto s = json_fields::text(*state, "state")) serverState_ = std::move(*s);
    // Replaced even when absent, so a bind error goes away with the first state object that gives
    // no reason.
    bindReason_ = json_fields::text(*state, "reason").value_or("");
  }
  Q_EMIT changed();
}

// ---- the actions ----------------------------------------------------------------

void McpServerPanelModel::act(Action action, std::function<void(const std::string& answer)> done,
                              bool refreshOnFailure) {
  // The action runs on the worker with a copy of the core; done runs on the main thread, and only
  // after success. The optional error, not an empty answer, marks a failure.
  worker_([this, action = std::move(action), done = std::move(done), refreshOnFailure, core = core_] {
    std::string answer;
    std::optional<std::string> error;
    try {
      answer = action(core);
    } catch (const std::exception& e) {
      error = description(e);
    }
    postTo(this, [this, answer, error, done, refreshOnFailure] {
      if (error) {
        setStatusLine("Failed: " + *error);
        // Brings back the core's own values where the panel ran ahead: after a failed
        // toggle(true), enabled_ stays true until this status is applied.
        if (refreshOnFailure) refresh();
        return;
      }
      done(answer);
    });
  });
}

void McpServerPanelModel::toggle(bool on) {
  // A switch that merely echoes the model's value ends here, without a core call. Otherwise
  // enabled_ changes before the core answers, so a repeated toggle to the same value also stops
  // here.
  if (on == enabled_) return;
  enabled_ = on;
  Q_EMIT changed();
  act([on](const McpCore& c) { return c.setEnabled(on); },
      [this, on](const std::string& answer) {
        applyStatusJson(answer);
        setStatusLine(on ? "MCP enabled" : "MCP disabled");
        scheduleClear();
      },
      /*refreshOnFailure=*/true);
}

std::optional<std::uint32_t> McpServerPanelModel::parsePort(const std::string& text) {
  std::string t(trimSpacesAndTabs(text));
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  // 4294967295 has ten digits, and ten digits cannot overflow the 64-bit sum, so one range check
  // after the loop is enough. " +8471 " arrives as "8471"; a lone "+" is empty by now, and leading
  // zeros count towards the ten.
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > kPortMax) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void McpServerPanelModel::applyPort() {
  const std::optional<std::uint32_t> port = parsePort(port_);
  if (!port) {
    setStatusLine("Invalid port");
    return;
  }
  // The parsed number is captured, so typing on while the call runs alters neither the request nor
  // the message.
  act([p = *port](const McpCore& c) { return c.setPort(p); },
      [this, p = *port](const std::string& answer) {
        applyStatusJson(answer);
        setStatusLine("Port set to " + std::to_string(p));
        scheduleClear();
      },
      /*refreshOnFailure=*/true);
}

void McpServerPanelModel::rotateToken() {
  // The rotation marks the new token revealed; the panel hides it again, so
  // that a rotation never shows the token unasked.
  // The rotation's own answer carries the new token: the panel shows the
  // masked record of the hide instead.
  act([](const McpCore& c) {
        // Both calls form one action, so no other job of a serial worker can run between the
        // rotation and the hide.
        c.rotateToken();
        return c.setTokenRevealed(false);
      },
      [this](const std::string& answer) {
        applyStatusJson(answer);
        // applyStatusJson does not read "token_revealed", so the flag is reset by hand;
        // setStatusLine then emits the change.
        tokenRevealed_ = false;
        setStatusLine("Token rotated");
        scheduleClear();
        refresh();
      },
      /*refreshOnFailure=*/false);
}

void McpServerPanelModel::toggleReveal() {
  tokenRevealed_ = !tokenRevealed_;
  Q_EMIT changed();
  worker_([this, reveal = core_.setTokenRevealed, status = core_.status, value = tokenRevealed_] {
    // The reveal's own answer is dropped. The status read after it supplies the snippet, masked or
    // not, and the core's flag replaces the one flipped above.
    reveal(value);
    const std::string answer = status();
    postTo(this, [this, answer] { applyRefresh(answer); });
  });
}

bool McpServerPanelModel::carriesToken(const std::string& snippet) {
  // Four bullets in a row are the mask. Any other non-empty snippet counts as carrying the token,
  // so in doubt the clipboard is cleared.
  return !snippet.empty() && snippet.find("\u2022\u2022\u2022\u2022") == std::string::npos;
}

void McpServerPanelModel::copySnippet() {
  const QString text = QString::fromStdString(snippet_);
  clipboard_.set(text);
  setStatusLine("Copied");
  scheduleClear();
  if (carriesToken(snippet_)) {
    later_(kClipboardClearMs, [this, text] {
      // Compares with the text copied then, not the present snippet_, so whatever the user has
      // copied since stays.
      if (clipboard_.get() == text) clipboard_.set(QString());
    });
  }
}

void McpServerPanelModel::setStatusLine(std::optional<std::string> line) {
  statusLine_ = std::move(line);
  Q_EMIT changed();
}

// Called on success only: "Invalid port" and "Failed: " lines schedule no clear of their own.
void McpServerPanelModel::scheduleClear() {
  later_(kStatusClearMs, [this] { setStatusLine(std::nullopt); });
}

// ---- what the view shows ------------------------------------------------------------

void McpServerPanelModel::setPortText(const QString& text) {
  port_ = text.toStdString();
  Q_EMIT changed();
}

QVariant McpServerPanelModel::statusLineValue() const { return optionalText(statusLine_); }

QString McpServerPanelModel::label() const {
  // running_ comes first, so a server still up with its switch off shows as running.
  if (running_) return "Running on :" + QString::fromStdString(port_);
  return enabled_ ? "Starting\u2026" : "Off";
}

// Tests only for a non-blank field: "abc" can be applied, and applyPort then answers "Invalid
// port".
bool McpServerPanelModel::canApplyPort() const { return !trimSpacesAndTabs(port_).empty(); }

}  // namespace torvex::models
