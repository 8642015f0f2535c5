/*
 * Wraps libsecret's blocking calls so that errors, reference counts and C strings stay in here and
 * callers see plain status values. The lower layer looks up, stores and clears one item by tier,
 * service and account. Above it, the read and removal helpers turn those statuses into results,
 * adding the caller's failure text and treating a missing item as an ordinary answer.
 */
#include "secret_backend/keychain.h"

#include <libsecret/secret.h>

#include <string>

#include "foundation/app_identity.h"
#include "foundation/utf8.h"

namespace torvex::secret_store::keychain {

namespace {

// Both tiers' schemas: the two string attributes; the name is matched on
// every lookup, store and clear, so one tier never sees the other's items.
SecretSchema make_schema(std::string_view name) {
  // Zeroed, so the attribute slot after the two set below has a null name, which is how libsecret
  // finds the end of the list.
  SecretSchema schema{};
  schema.name = name.data();  // the constants are string literals
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0].name = "service";
  schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  schema.attributes[1].name = "account";
  schema.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  return schema;
}

// The schemas are built once, on first use, and the returned pointers stay valid between calls.
const SecretSchema* schema_of(Tier tier) {
  static const SecretSchema shared = make_schema(foundation::kSharedKeychainGroup);
  static const SecretSchema per_application = make_schema(foundation::kAppId);
  return tier == Tier::shared ? &shared : &per_application;
}

// Takes the error's message (without the D-Bus error name a remote error
// carries in front of it) and frees the error.
std::string take_message(GError* error) {
  // Must come before the message is read, since it rewrites the message in place. The text is
  // copied out before the error is freed.
  g_dbus_error_strip_remote_error(error);
  std::string message = error->message != nullptr ? error->message : "unknown keychain error";
  g_error_free(error);
  return message;
}

// The null that ends libsecret's attribute lists.
constexpr const char* kEnd = nullptr;

}  // namespace

std::string_view schema_name(Tier tier) {
  return tier == Tier::shared ? foundation::kSharedKeychainGroup : foundation::kAppId;
}

Lookup lookup(Tier tier, std::string_view service, std::string_view account) {
  // Copies, because a string_view need not end in a null and libsecret takes C strings.
  const std::string s(service);
  const std::string a(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema_of(tier), nullptr, &error, "service", s.c_str(),
                                                          "account", a.c_str(), kEnd);
  // A null value alone does not tell a failure from a missing item, so the error is checked first;
  // null without an error means that nothing matched.
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return {Status::failure(take_message(error)), {}};
  }
  if (value == nullptr) return {Status::item_not_found(), {}};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copied by length, so null bytes inside the secret survive, and copied before the unref that
  // may free them.
  Lookup out{Status::success(), bytes != nullptr ? std::string(bytes, length) : std::string()};
  secret_value_unref(value);
  return out;
}

Status store(Tier tier, std::string_view service, std::string_view account, std::string_view bytes) {
  const std::string s(service);
  const std::string a(account);
  const std::string label = s + ": " + a;
  // The length is passed explicitly, so the bytes need no ending null. The value holds its own
  // copy, released right after the call whether or not the store succeeded.
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_binary_sync(schema_of(tier), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                        &error, "service", s.c_str(), "account", a.c_str(), kEnd);
  secret_value_unref(value);
  if (error != nullptr) return Status::failure(take_message(error));
  if (!stored) return Status::failure("the keychain did not store the item");
  return Status::success();
}

Status clear(Tier tier, std::string_view service, std::string_view account) {
  const std::string s(service);
  const std::string a(account);
  GError* error = nullptr;
  // False without an error: nothing matched, which is success too.
  (void)secret_password_clear_sync(schema_of(tier), nullptr, &error, "service", s.c_str(), "account", a.c_str(), kEnd);
  if (error != nullptr) return Status::failure(take_message(error));
  return Status::success();
}

foundation::Result<std::optional<std::string>> decode_value(std::string bytes) {
  // validate_utf8 answers something truthy for bad input. The check comes before the trimming, and
  // the error text carries none of the bytes.
  if (foundation::validate_utf8(bytes)) return foundation::Error(std::string(kNonUtf8Message));
  while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')) bytes.pop_back();
  // "abc\r\n" is read as "abc", while a secret of only line breaks ends up empty and is answered
  // as absent.
  if (bytes.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(bytes));
}

foundation::Result<std::optional<std::string>> read_value(Tier tier, std::string_view service, std::string_view account,
                                                          std::string_view failure_text) {
  Lookup found = lookup(tier, service, account);
  switch (found.status.code) {
    case Status::Code::success:
      return decode_value(std::move(found.bytes));
    case Status::Code::item_not_found:
      return std::optional<std::string>();
    case Status::Code::failure:
      break;
  }
  // Reached only by the failure case; the other two have returned.
  return foundation::Error(std::string(failure_text) + ": " + found.status.message);
}

foundation::Result<void> remove_value(Tier tier, std::string_view service, std::string_view account,
                                      std::string_view failure_text) {
  const Status status = clear(tier, service, account);
  // Tests for failure rather than success, so an item that was not found would also count as
  // removed.
  if (status.code != Status::Code::failure) return {};
  return foundation::Error(std::string(failure_text) + ": " + status.message);
}

}  // namespace torvex::secret_store::keychain
