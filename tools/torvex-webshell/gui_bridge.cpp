/*
 * Passes the page's calls to the shell and brings answers and events back through one shared
 * relay. Both are turned into strings on the thread that delivers them, then queued as a closure
 * that emits the signal on the bridge's thread. The bridge attaches when built and detaches when
 * destroyed; what arrives outside that span is dropped.
 */
#include "gui_bridge.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <utility>

#include "webshell/invocation.h"
#include "webshell/legacy_invoke.h"

namespace torvex::webshell_tool {

using webshell::CatalogArg;
using webshell::CatalogEntry;
using webshell::CommandAnswer;
using webshell::Invocation;
using webshell::Resolver;

namespace {

// How often awaitSetup looks at the set-up task again.
constexpr int kSetupPollMs = 50;

template <class Json>
QString bridge_json(const Json& value) {
  // Without the replace handler, dump() throws on a string that is not valid UTF-8; with it the
  // bad bytes become U+FFFD.
  return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

bool BridgeRelay::post(std::function<void(Bridge&)> deliver) {
  std::lock_guard lock(mutex_);
  if (bridge_ == nullptr) return false;
  // Held under the lock, so the bridge cannot go between the check and the
  // post; Qt drops what is still queued for it when it is destroyed.
  Bridge* bridge = bridge_;
  // Queued even when the caller is already on the bridge's thread, so deliver never runs inside
  // post() and must own whatever it uses.
  QMetaObject::invokeMethod(
      bridge, [bridge, deliver = std::move(deliver)] { deliver(*bridge); }, Qt::QueuedConnection);
  return true;
}

// Waits for a post() in progress, so once attach(nullptr) returns, nothing more is queued for the
// old bridge.
void BridgeRelay::attach(Bridge* bridge) {
  std::lock_guard lock(mutex_);
  bridge_ = bridge;
}

std::function<void(const std::string& name, const std::string& payload_json)> bridge_event_receiver(
    std::shared_ptr<BridgeRelay> relay) {
  return [relay = std::move(relay)](const std::string& name, const std::string& payload_json) {
    relay->post([name = QString::fromStdString(name), payload = QString::fromStdString(payload_json)](Bridge& bridge) {
      Q_EMIT bridge.event(name, payload);
    });
  };
}

QString catalog_json() {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const CatalogEntry& entry : webshell::command_catalog()) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    // A list of pairs that each start with a string becomes a JSON object, and ordered_json keeps
    // the keys as written instead of sorting them.
    for (const CatalogArg& arg : entry.args) args.push_back({{"key", arg.key}, {"kind", arg.kind}});
    rows.push_back(
        {{"name", entry.name}, {"module", entry.module}, {"route", webshell::route_name(entry.route)}, {"args", std::move(args)}});
  }
  return bridge_json(rows);
}

Bridge::Bridge(webshell::App& app, std::shared_ptr<BridgeRelay> relay, bool smoke, QObject* parent)
    : QObject(parent), app_(app), relay_(std::move(relay)), smoke_(smoke), catalog_(catalog_json()) {
  relay_->attach(this);
  setup_poll_.setInterval(kSetupPollMs);
  connect(&setup_poll_, &QTimer::timeout, this, [this] {
    if (!app_.wait_setup(std::chrono::milliseconds(0))) return;
    setup_poll_.stop();
    Q_EMIT setupEnded();
  });
}

Bridge::~Bridge() { relay_->attach(nullptr); }

void Bridge::invoke(const QString& id, const QString& cmd, const QString& argsJson) {
  // Blank arguments count as an empty object; other text goes on unparsed and untrimmed.
  std::string args = argsJson.trimmed().isEmpty() ? std::string("{}") : argsJson.toStdString();
  // The command's events are queued to the page before its answer.
  Resolver resolver = app_.answer_after_events([relay = relay_, id](CommandAnswer answer) {
    const bool ok = answer.has_value();
    // A rejection text such as busy is sent as "busy", quotes included, so the page can parse
    // either outcome as JSON.
    const QString text = ok ? bridge_json(answer.value()) : bridge_json(nlohmann::json(answer.error()));
    relay->post([id, ok, text](Bridge& bridge) { Q_EMIT bridge.answered(id, ok, text); });
  });
  app_.invoke(Invocation(cmd.toStdString(), std::move(args), "main", std::move(resolver)));
}

void Bridge::awaitSetup() {
  if (app_.wait_setup(std::chrono::milliseconds(0))) {
    // Queued, so the page hears it after this call returns, as it would later.
    QMetaObject::invokeMethod(this, &Bridge::setupEnded, Qt::QueuedConnection);
    return;
  }
  // Starting a running timer only restarts its interval, so repeated calls during set-up share one
  // signal.
  setup_poll_.start();
}

void Bridge::smokeShown(bool ok, const QString& shown) {
  if (smoke_) Q_EMIT smokeAnswerShown(ok, shown);
}

}  // namespace torvex::webshell_tool
