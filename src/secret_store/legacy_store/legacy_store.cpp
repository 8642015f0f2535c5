/*
 * Forwards reads, writes and removals to the shared keychain calls, fixed to the per-application
 * tier and with its own error texts. It holds no state.
 */
#include "legacy_store/legacy_store.h"

#include <utility>

#include "secret_backend/keychain.h"

namespace torvex::secret_store::legacy_store {

namespace {
using foundation::Error;
using foundation::Result;
using keychain::Status;
using keychain::Tier;
}  // namespace

Result<std::optional<std::string>> LegacyStore::get(std::string_view service, std::string_view account) const {
  return keychain::read_value(Tier::per_application, service, account, "Failed to read system keychain item");
}

Result<void> LegacyStore::set(std::string_view service, std::string_view account, std::string_view value) const {
  const Status status = keychain::store(Tier::per_application, service, account, value);
  // Unlike the read and the removal, which join the message into one text, a failed write carries
  // the keychain's message as a nested cause.
  if (status.code == Status::Code::success) return {};
  return Error("Failed to write system keychain item", Error(status.message));
}

Result<void> LegacyStore::remove(std::string_view service, std::string_view account) const {
  return keychain::remove_value(Tier::per_application, service, account, "Failed to delete system keychain item");
}

}  // namespace torvex::secret_store::legacy_store
