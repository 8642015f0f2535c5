// The process-wide table of pending sign-ins: a flow is kept under its
// handle from a successful start until a poll ends it or it is cancelled.
// The table's lock is taken only to look up, insert or remove a flow, never
// across a request; two polls of one handle may overlap, and each then asks
// the token endpoint.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "quillon_account/quillon_account.h"

namespace torvex::quillon_account {

using foundation::Error;
using foundation::Result;

namespace {

using Clock = std::chrono::steady_clock;

struct Flow {
  QuillonEndpoints endpoints;
  std::string device_code;  // never leaves the core
  std::uint64_t interval = 5;
  Clock::time_point deadline;
};

struct Flows {
  std::mutex mutex;
  std::map<std::uint64_t, Flow> table;
};

// Never destroyed: a sign-in poll may still run while static state goes at
// exit.
Flows& flows() {
  static auto* f = new Flows;
  return *f;
}

std::atomic<std::uint64_t> g_next_handle{1};

// now + seconds, or the clock's last instant when that cannot be
// represented (a sign-in server may name any 64-bit lifetime).
Clock::time_point deadline_after(Clock::time_point now, std::uint64_t seconds) {
  using std::chrono::duration_cast;
  const auto room = duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + duration_cast<Clock::duration>(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

PollOutcome outcome(PollOutcome::State state) {
  PollOutcome out;
  out.state = state;
  return out;
}

PollOutcome pending(std::uint64_t interval, bool slow_down) {
  PollOutcome out = outcome(PollOutcome::State::Pending);
  out.interval = interval;
  out.slow_down = slow_down;
  return out;
}

void remove(std::uint64_t handle) {
  std::lock_guard lock(flows().mutex);
  flows().table.erase(handle);
}

}  // namespace

Result<nlohmann::json> begin(const QuillonEndpoints& endpoints) {
  auto auth = start_device_flow(endpoints);
  if (!auth) return auth.error();
  const std::uint64_t handle = g_next_handle.fetch_add(1, std::memory_order_relaxed);
  nlohmann::json document = {{"handle", handle},
                             {"user_code", auth->user_code},
                             {"verification_uri", auth->verification_uri},
                             {"verification_uri_complete", auth->verification_uri_complete},
                             {"interval", auth->interval},
                             {"expires_in", auth->expires_in}};
  const auto now = Clock::now();
  Flow flow{endpoints, std::move(auth->device_code), auth->interval, deadline_after(now, auth->expires_in)};
  {
    std::lock_guard lock(flows().mutex);
    // Flows nobody polls again would otherwise stay for the life of the
    // process; one past its deadline can only answer "expired".
    std::erase_if(flows().table, [&](const auto& entry) { return now >= entry.second.deadline; });
    flows().table.insert_or_assign(handle, std::move(flow));
  }
  return document;
}

Result<PollOutcome> poll(std::uint64_t handle) {
  Flow flow;
  bool expired = false;
  {
    std::lock_guard lock(flows().mutex);
    auto it = flows().table.find(handle);
    if (it == flows().table.end()) return Error("unknown sign-in handle " + std::to_string(handle));
    flow = it->second;
    expired = Clock::now() >= flow.deadline;
  }
  if (expired) {
    remove(handle);
    return outcome(PollOutcome::State::Expired);
  }
  auto token = poll_device_token(flow.endpoints, flow.device_code);
  if (!token) return token.error();
  switch (token->state) {
    case TokenPoll::State::Pending:
      return pending(flow.interval, false);
    case TokenPoll::State::SlowDown:
      return pending(flow.interval, true);
    case TokenPoll::State::Denied:
      remove(handle);
      return outcome(PollOutcome::State::Denied);
    case TokenPoll::State::Expired:
      remove(handle);
      return outcome(PollOutcome::State::Expired);
    case TokenPoll::State::Granted:
      break;
  }
  // A failed mint keeps the flow: the next poll asks the token endpoint
  // again with the same device code.
  auto key = mint_api_key(flow.endpoints, token->access_token);
  if (!key) return key.error();
  remove(handle);
  PollOutcome signed_in = outcome(PollOutcome::State::SignedIn);
  signed_in.key = std::move(*key);
  return signed_in;
}

void cancel(std::uint64_t handle) { remove(handle); }

}  // namespace torvex::quillon_account
