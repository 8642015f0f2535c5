#pragma once

// The secret store: the one place where the program keeps its secrets (the
// copilot's and the voice provider's API keys, the AcoustID client key and
// the local MCP server's bearer token), in the system keychain and nowhere
// else: no file, settings row or environment variable ever holds one.
//
// Each secret is an item named by its account, under the application id as
// service, in two tiers: the shared tier of the maker's applications and the
// per-application tier of earlier builds. Reads prefer the shared tier and
// copy an item found only in the per-application tier into it; writes and
// deletes touch both. Without a usable shared tier (decided once per
// process) only the per-application tier is used. Without a Secret Service
// at all, every call fails with the service's (or the bus's) message as its
// cause, and the presence checks answer false.
//
// Every function may be called from any thread at any time; no lock is held
// while the keychain is called.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "secret_backend/secret_backend.h"

namespace torvex::secret_store {

inline constexpr std::string_view kCopilotApiKey = "copilot_api_key";
inline constexpr std::string_view kVoiceApiKey = "voice_api_key";
inline constexpr std::string_view kAcoustidApiKey = "acoustid_api_key";
inline constexpr std::string_view kMcpBearerToken = "mcp_bearer_token";

// The account's value; none when neither tier holds it (or it is empty once
// trailing line breaks are removed). An error of the shared tier is never
// answered: the per-application tier's read is, and its error is returned.
foundation::Result<std::optional<std::string>> get_password(std::string_view account);
// Stores the value unchanged (no trimming, no emptiness check).
foundation::Result<void> set_password(std::string_view account, std::string_view value);
// Removes the account from both tiers; an account that does not exist is no error.
foundation::Result<void> delete_password(std::string_view account);

// Typed accessors. The setters remove Unicode white space at both ends and
// refuse a value with nothing left ("Copilot API key cannot be empty" ...)
// without touching the keychain. The copilot and voice setters and deletes
// make the next presence check read the keychain.
foundation::Result<std::optional<std::string>> get_copilot_api_key();
foundation::Result<void> set_copilot_api_key(std::string_view value);
foundation::Result<void> delete_copilot_api_key();

foundation::Result<std::optional<std::string>> get_voice_api_key();
foundation::Result<void> set_voice_api_key(std::string_view value);
foundation::Result<void> delete_voice_api_key();

foundation::Result<std::optional<std::string>> get_acoustid_api_key();
foundation::Result<void> set_acoustid_api_key(std::string_view value);
foundation::Result<void> delete_acoustid_api_key();

foundation::Result<std::optional<std::string>> get_mcp_bearer_token();
foundation::Result<void> set_mcp_bearer_token(std::string_view value);
foundation::Result<void> delete_mcp_bearer_token();

// Whether the voice or copilot key is set, from a process-wide cache whose
// entries serve for less than 15 s (at most 14 whole seconds old). A read
// that fails answers false (and is cached so).
bool voice_key_present();
bool copilot_key_present();

// Drops the account's cached presence; a check running meanwhile stores nothing.
void invalidate_presence(std::string_view account);

// For tests.
namespace test_hooks {

using Clock = std::chrono::steady_clock;

// The tiers the store's functions use from now on; null restores the
// keychain's own tier. The backends must outlive their use.
void set_backends(const SecretBackend* shared, const SecretBackend* legacy);
// The clock of the presence cache; empty restores the steady clock.
void set_clock(std::function<Clock::time_point()> now);
// Empties the presence cache (the generation counter keeps counting).
void clear_presence_cache();

}  // namespace test_hooks

}  // namespace torvex::secret_store
