#include "secret_store/secret_store.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/app_identity.h"
#include "foundation/unicode.h"
#include "legacy_store/legacy_store.h"
#include "shared_store/shared_store.h"

namespace torvex::secret_store {

namespace {

using foundation::Error;
using foundation::Result;
using Clock = test_hooks::Clock;

constexpr std::string_view kService = foundation::kAppId;

// --- The two tiers -----------------------------------------------------------

// The tiers and the presence cache below are made on first use and never
// destroyed: a worker that outlives the exit's limit (foundation's worker
// groups) may still read a key while the static destructors run, and a
// destroyed tier's virtual call or a destroyed cache's map faults.
std::atomic<const SecretBackend*> shared_override{nullptr};
std::atomic<const SecretBackend*> legacy_override{nullptr};

const SecretBackend& shared_tier() {
  static const auto* const tier = new shared_store::SharedStore;  // NOLINT: intentionally leaked
  const SecretBackend* b = shared_override.load(std::memory_order_acquire);
  return b != nullptr ? *b : *tier;
}

const SecretBackend& legacy_tier() {
  static const auto* const tier = new legacy_store::LegacyStore;  // NOLINT: intentionally leaked
  const SecretBackend* b = legacy_override.load(std::memory_order_acquire);
  return b != nullptr ? *b : *tier;
}

// --- Presence cache ----------------------------------------------------------

struct PresenceEntry {
  bool present = false;
  Clock::time_point stored_at;
};

// An entry serves while at most this many whole seconds old.
constexpr std::chrono::seconds kPresenceServes{14};

struct PresenceCache {
  std::mutex mutex;
  std::map<std::string, PresenceEntry, std::less<>> entries;
  std::function<Clock::time_point()> now;  // empty: the steady clock

  // Under `mutex`.
  Clock::time_point current_time() const { return now ? now() : Clock::now(); }
};

PresenceCache& presence_cache() {
  static auto* const cache = new PresenceCache;  // NOLINT: intentionally leaked
  return *cache;
}

std::atomic<std::uint64_t> presence_generation{0};

bool key_present(std::string_view account) {
  PresenceCache& cache = presence_cache();
  const std::uint64_t generation = presence_generation.load(std::memory_order_acquire);
  {
    std::lock_guard lock(cache.mutex);
    const auto it = cache.entries.find(account);
    if (it != cache.entries.end() && std::chrono::duration_cast<std::chrono::seconds>(
                                         cache.current_time() - it->second.stored_at) <= kPresenceServes) {
      return it->second.present;
    }
  }
  // Outside the lock: the keychain may take long. An error counts as absent.
  const Result<std::optional<std::string>> value = get_password(account);
  const bool present = value.has_value() && value->has_value();
  {
    std::lock_guard lock(cache.mutex);
    // A set or delete since the start: this answer may be stale; keep nothing.
    if (presence_generation.load(std::memory_order_acquire) == generation) {
      cache.entries.insert_or_assign(std::string(account), PresenceEntry{present, cache.current_time()});
    }
  }
  return present;
}

// --- Typed setters -----------------------------------------------------------

// The typed setters' rule: trimmed of Unicode white space, refused when
// nothing is left (the keychain untouched); the copilot and voice setters
// then drop the cached presence whether the write succeeded or not.
enum class Presence { cached, not_cached };

Result<void> set_typed(std::string_view account, std::string_view value, std::string_view empty_message,
                       Presence presence) {
  const std::string_view trimmed = foundation::trim_unicode_space(value);
  if (trimmed.empty()) return Error(std::string(empty_message));
  Result<void> written = set_password(account, trimmed);
  if (presence == Presence::cached) invalidate_presence(account);
  return written;
}

Result<void> delete_typed(std::string_view account, Presence presence) {
  Result<void> deleted = delete_password(account);
  if (presence == Presence::cached) invalidate_presence(account);
  return deleted;
}

}  // namespace

Result<std::optional<std::string>> get_password(std::string_view account) {
  if (!shared_store::available()) return legacy_tier().get(kService, account);

  Result<std::optional<std::string>> shared = shared_tier().get(kService, account);
  if (shared.has_value() && shared->has_value()) return shared;
  // Only an answered absence lets the per-application value be copied over:
  // after a failed read the shared item may hold a newer value.
  const bool shared_absent = shared.has_value();

  Result<std::optional<std::string>> legacy = legacy_tier().get(kService, account);
  if (!legacy.has_value() || !legacy->has_value()) return legacy;
  if (shared_absent) {
    // A failed copy changes nothing for the caller; the legacy item stays.
    (void)shared_tier().set(kService, account, **legacy);
  }
  return legacy;
}

Result<void> set_password(std::string_view account, std::string_view value) {
  if (!shared_store::available()) return legacy_tier().set(kService, account, value);
  Result<void> shared = shared_tier().set(kService, account, value);
  if (!shared.has_value()) return shared;
  (void)legacy_tier().set(kService, account, value);
  return {};
}

Result<void> delete_password(std::string_view account) {
  std::optional<Result<void>> shared;
  if (shared_store::available()) shared = shared_tier().remove(kService, account);
  Result<void> legacy = legacy_tier().remove(kService, account);
  if (shared && !shared->has_value()) return *shared;
  return legacy;
}

Result<std::optional<std::string>> get_copilot_api_key() { return get_password(kCopilotApiKey); }
Result<void> set_copilot_api_key(std::string_view value) {
  return set_typed(kCopilotApiKey, value, "Copilot API key cannot be empty", Presence::cached);
}
Result<void> delete_copilot_api_key() { return delete_typed(kCopilotApiKey, Presence::cached); }

Result<std::optional<std::string>> get_voice_api_key() { return get_password(kVoiceApiKey); }
Result<void> set_voice_api_key(std::string_view value) {
  return set_typed(kVoiceApiKey, value, "Voice API key cannot be empty", Presence::cached);
}
Result<void> delete_voice_api_key() { return delete_typed(kVoiceApiKey, Presence::cached); }

Result<std::optional<std::string>> get_acoustid_api_key() { return get_password(kAcoustidApiKey); }
Result<void> set_acoustid_api_key(std::string_view value) {
  return set_typed(kAcoustidApiKey, value, "AcoustID API key cannot be empty", Presence::not_cached);
}
Result<void> delete_acoustid_api_key() { return delete_typed(kAcoustidApiKey, Presence::not_cached); }

Result<std::optional<std::string>> get_mcp_bearer_token() { return get_password(kMcpBearerToken); }
Result<void> set_mcp_bearer_token(std::string_view value) {
  return set_typed(kMcpBearerToken, value, "MCP bearer token cannot be empty", Presence::not_cached);
}
Result<void> delete_mcp_bearer_token() { return delete_typed(kMcpBearerToken, Presence::not_cached); }

bool voice_key_present() { return key_present(kVoiceApiKey); }
bool copilot_key_present() { return key_present(kCopilotApiKey); }

void invalidate_presence(std::string_view account) {
  presence_generation.fetch_add(1, std::memory_order_seq_cst);
  PresenceCache& cache = presence_cache();
  std::lock_guard lock(cache.mutex);
  const auto it = cache.entries.find(account);
  if (it != cache.entries.end()) cache.entries.erase(it);
}

namespace test_hooks {

void set_backends(const SecretBackend* shared, const SecretBackend* legacy) {
  shared_override.store(shared, std::memory_order_release);
  legacy_override.store(legacy, std::memory_order_release);
}

void set_clock(std::function<Clock::time_point()> now) {
  PresenceCache& cache = presence_cache();
  std::lock_guard lock(cache.mutex);
  cache.now = std::move(now);
}

void clear_presence_cache() {
  PresenceCache& cache = presence_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace test_hooks

}  // namespace torvex::secret_store
