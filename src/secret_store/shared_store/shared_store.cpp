#include "shared_store/shared_store.h"

#include <mutex>
#include <utility>

namespace torvex::secret_store::shared_store {

namespace {

using foundation::Error;
using foundation::Result;
using keychain::Status;
using keychain::Tier;

// Never destroyed: the first available() may come from a worker while the
// process exits.
std::function<Status()>& probe_override() {
  static auto* const probe = new std::function<Status()>;  // NOLINT: intentionally leaked
  return *probe;
}

}  // namespace

Result<std::optional<std::string>> SharedStore::get(std::string_view service, std::string_view account) const {
  return keychain::read_value(Tier::shared, service, account, "Failed to read shared keychain item");
}

Result<void> SharedStore::set(std::string_view service, std::string_view account, std::string_view value) const {
  // A store replaces the value of an existing item: there is no separate update.
  const Status status = keychain::store(Tier::shared, service, account, value);
  if (status.code == Status::Code::success) return {};
  return Error("Failed to write shared keychain item: " + status.message);
}

Result<void> SharedStore::remove(std::string_view service, std::string_view account) const {
  return keychain::remove_value(Tier::shared, service, account, "Failed to delete shared keychain item");
}

Status copy_matching_status(std::string_view service, std::string_view account) {
  // The secret read with the item is dropped here, unlooked at.
  return keychain::lookup(Tier::shared, service, account).status;
}

bool available() {
  static std::once_flag once;
  static bool is_available = false;
  std::call_once(once, [] {
    const std::function<Status()>& probe = probe_override();
    const Status status = probe ? probe() : copy_matching_status(kProbeService, kProbeAccount);
    is_available = status.code != Status::Code::failure;
  });
  return is_available;
}

void set_probe_for_testing(std::function<Status()> probe) { probe_override() = std::move(probe); }

}  // namespace torvex::secret_store::shared_store
