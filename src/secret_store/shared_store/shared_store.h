#pragma once

// The shared tier of the secret store: items in the keychain schema of the
// shared keychain group (team identifier and the maker's shared identifier),
// which sibling applications of the same maker read too.
//
// Whether the tier can be used is decided once per process by a probe, a
// read of an item that is never written; a failure of the keychain itself
// (no session bus, no Secret Service on it) makes the tier unavailable for
// the rest of the process, and the store then uses the per-application tier
// alone. Any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "secret_backend/keychain.h"
#include "secret_backend/secret_backend.h"

namespace torvex::secret_store::shared_store {

// The probe item: only ever read.
inline constexpr std::string_view kProbeService = "torvex.shared-store.probe";
inline constexpr std::string_view kProbeAccount = "availability";

class SharedStore final : public SecretBackend {
 public:
  // Absent for no item; "system keychain returned non-UTF-8 secret", or
  // "Failed to read shared keychain item: " and the service's message.
  foundation::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) const override;
  // Stores or replaces; "Failed to write shared keychain item: " and the message.
  foundation::Result<void> set(std::string_view service, std::string_view account,
                               std::string_view value) const override;
  // A missing item is success; "Failed to delete shared keychain item: " and the message.
  foundation::Result<void> remove(std::string_view service, std::string_view account) const override;
};

// The status of a lookup of the shared-tier item, its secret discarded at once.
keychain::Status copy_matching_status(std::string_view service, std::string_view account);

// Whether the shared tier is available: the probe runs on the first call
// (callers that arrive meanwhile wait for it); found or not found makes it
// available, a failure unavailable; the answer never changes afterwards.
bool available();

// For tests: the probe that the first call of available() runs instead of
// reading the probe item. Set it before anything asks for availability.
void set_probe_for_testing(std::function<keychain::Status()> probe);

}  // namespace torvex::secret_store::shared_store
