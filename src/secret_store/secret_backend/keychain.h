#pragma once

// The calls into the system keychain (libsecret over the Secret Service on
// the D-Bus session bus) that both tiers make. Each tier is a schema with
// the attributes "service" and "account"; the schema's name keeps the tiers'
// items apart: the per-application tier is named by the application id, the
// shared tier by the shared keychain group (foundation/app_identity.h).
//
// Secrets pass through here only as values: they are never logged and never
// part of an error text. Any thread; every call blocks on the session bus.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace torvex::secret_store::keychain {

enum class Tier { shared, per_application };

// The schema name of a tier's items.
std::string_view schema_name(Tier tier);

// The answer of one keychain call: success, no such item, or a failure with
// the service's (or the bus's) message.
struct Status {
  enum class Code { success, item_not_found, failure };
  Code code = Code::success;
  std::string message;  // the failure's message; empty otherwise

  static Status success() { return {}; }
  static Status item_not_found() { return {Code::item_not_found, {}}; }
  static Status failure(std::string message) { return {Code::failure, std::move(message)}; }
};

// A lookup's answer: the status and, on success, the item's bytes as stored.
struct Lookup {
  Status status;
  std::string bytes;
};

// Looks the item up and reads its secret.
Lookup lookup(Tier tier, std::string_view service, std::string_view account);

// Stores the bytes as the item's secret in the default collection,
// replacing the value of an item with the same attributes. Success or failure.
Status store(Tier tier, std::string_view service, std::string_view account, std::string_view bytes);

// Removes the items with these attributes: success (also when there was
// none) or failure.
Status clear(Tier tier, std::string_view service, std::string_view account);

// The read rule of both tiers: bytes that are not UTF-8 fail with
// "system keychain returned non-UTF-8 secret"; otherwise trailing carriage
// returns and line feeds are removed, and an empty result is absent.
foundation::Result<std::optional<std::string>> decode_value(std::string bytes);

// A tier's read: the decoded value, none for no such item, or a failure
// "<failure_text>: <message>".
foundation::Result<std::optional<std::string>> read_value(Tier tier, std::string_view service, std::string_view account,
                                                          std::string_view failure_text);

// A tier's removal: success also when there was no item, else a failure
// "<failure_text>: <message>".
foundation::Result<void> remove_value(Tier tier, std::string_view service, std::string_view account,
                                      std::string_view failure_text);

// The message of the non-UTF-8 failure.
inline constexpr std::string_view kNonUtf8Message = "system keychain returned non-UTF-8 secret";

}  // namespace torvex::secret_store::keychain
