// The turn record, the table of turns, poll and cancel, the copilot's
// registry and the masking of the key.

#include "copilot_turns/copilot_turns.h"
#include "copilot_turns/turn_table.h"
#include "foundation/json.h"

namespace torvex::agent_loop {

namespace {

// Decides for both scrubbing functions whether there is anything to mask: a secret must have at
// least 6 bytes. This also rules out an empty secret, which would match at every position and keep
// the loop in scrub_secret from ever advancing.
bool masks(const std::optional<std::string>& secret) { return secret && secret->size() > 5; }

// Walks array elements and object values recursively and rewrites only strings that contain the
// secret. The caller has already checked it with masks().
void scrub_in_place(nlohmann::json& value, const std::string& secret) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.find(secret) != std::string::npos) text = scrub_secret(text, secret);
  } else if (value.is_array() || value.is_object()) {
    for (auto& member : value) scrub_in_place(member, secret);
  }
}

}  // namespace

std::string_view phase_name(TurnPhase phase) noexcept {
  switch (phase) {
    case TurnPhase::Running:
      return "running";
    case TurnPhase::Done:
      return "done";
    case TurnPhase::Cancelled:
      return "cancelled";
    case TurnPhase::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration.
  return "failed";
}

// Replaces matches from left to right without overlap: for the secret "abcdef", "x abcdef y"
// becomes "x ", the mask and " y". The mask is never searched again.
std::string scrub_secret(std::string_view text, const std::optional<std::string>& secret) {
  if (!masks(secret)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (auto at = text.find(*secret); at != std::string_view::npos; at = text.find(*secret, from)) {
    out.append(text.substr(from, at - from));
    out.append(kMask);
    from = at + secret->size();
  }
  out.append(text.substr(from));
  return out;
}

void scrub_value(nlohmann::json& value, const std::optional<std::string>& secret) {
  if (masks(secret)) scrub_in_place(value, *secret);
}

// Masks first and stores afterwards, so events_ holds text already scrubbed with the secret set at
// that moment. The two locks are taken one after the other, never together, which leaves no lock
// order to get wrong.
void TurnHandle::push_event(nlohmann::json event) {
  {
    std::lock_guard lock(secret_mutex_);
    scrub_value(event, secret_);
  }
  std::lock_guard lock(state_mutex_);
  // Numbering and appending share one lock, so the order in events_ matches seq even with several
  // pushing threads.
  const auto seq = next_seq_++;
  if (event.is_object()) event["seq"] = seq;
  events_.push_back(foundation::dump_json(event));
}

void TurnHandle::set_phase(TurnPhase phase) {
  std::lock_guard lock(state_mutex_);
  // The first final phase wins: after Cancelled, a later Done or Failed has no effect.
  if (phase_ == TurnPhase::Running) phase_ = phase;
}

TurnPhase TurnHandle::phase() const {
  std::lock_guard lock(state_mutex_);
  return phase_;
}

// Affects only events pushed afterwards, so set it before the first event that could contain the
// key.
void TurnHandle::set_secret(std::optional<std::string> secret) {
  if (secret && secret->empty()) secret.reset();
  std::lock_guard lock(secret_mutex_);
  secret_ = std::move(secret);
}

std::pair<std::vector<std::string>, TurnPhase> TurnHandle::snapshot() const {
  // Events and phase are copied under one lock. A poller that sees a final phase therefore also
  // gets every event pushed before that phase was set.
  std::lock_guard lock(state_mutex_);
  return {events_, phase_};
}

PhaseGuard::~PhaseGuard() {
  if (!turn_ || turn_->phase() != TurnPhase::Running) return;
  // The event goes in before the phase changes; the other way round, a poller could see "failed",
  // stop polling and miss the reason.
  turn_->push_event({{"type", "turn_error"}, {"message", "copilot turn ended unexpectedly"}});
  turn_->set_phase(TurnPhase::Failed);
}

namespace detail {

TurnTable& turn_table() {
  static auto* table = new TurnTable;  // NOLINT(cppcoreguidelines-owning-memory): lives to the process's end
  return *table;
}

}  // namespace detail

namespace {

// Returns a shared owner, so the turn stays alive for the caller even if the table drops it once
// the lock is released.
std::shared_ptr<TurnHandle> find_turn(std::uint64_t turn_id) {
  auto& table = detail::turn_table();
  std::lock_guard lock(table.mutex);
  for (const auto& [id, handle] : table.turns)
    if (id == turn_id) return handle;
  return nullptr;
}

}  // namespace

std::optional<nlohmann::json> poll(std::uint64_t turn_id) {
  auto text = poll_text(turn_id);
  if (!text) return std::nullopt;
  return nlohmann::json::parse(*text);
}

std::optional<std::string> poll_text(std::uint64_t turn_id) {
  // The table's lock is let go before the turn's is taken.
  auto turn = find_turn(turn_id);
  if (!turn) return std::nullopt;
  const auto [events, phase] = turn->snapshot();
  // 64 covers the fixed text at its longest: 11 + 11 + 12 + 1 characters of punctuation and names,
  // 9 for "cancelled" and 20 for the largest id. Each event adds its own size and a comma.
  std::size_t size = 64;
  for (const auto& e : events) size += e.size() + 1;
  std::string out;
  out.reserve(size);
  // The events are JSON text already and are joined as they are, without parsing. With no events
  // the answer is {"events":[],"state":"running","turn_id":7}.
  out += "{\"events\":[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ',';
    out += events[i];
  }
  out += "],\"state\":\"";
  out += phase_name(phase);
  out += "\",\"turn_id\":";
  out += std::to_string(turn_id);
  out += '}';
  return out;
}

// Only passes on the request; the phase isn't changed here. True means that the id is still in the
// table, even if that turn has already ended.
bool cancel(std::uint64_t turn_id) {
  auto& table = detail::turn_table();
  std::lock_guard lock(table.mutex);
  for (const auto& [id, handle] : table.turns) {
    if (id == turn_id) {
      handle->request_cancel();
      return true;
    }
  }
  return false;
}

const mcp::McpRegistry& registry() {
  // Initialised once even with concurrent first calls, and never destroyed, so threads still
  // running at exit can use it.
  static const auto* made = new mcp::McpRegistry;  // NOLINT(cppcoreguidelines-owning-memory)
  return *made;
}

}  // namespace torvex::agent_loop
