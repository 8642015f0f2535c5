#pragma once

// The per-application tier of the secret store: items in the keychain schema
// named by the application id, which earlier builds used. Any thread.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "secret_backend/secret_backend.h"

namespace torvex::secret_store::legacy_store {

class LegacyStore final : public SecretBackend {
 public:
  // Absent for no item; "system keychain returned non-UTF-8 secret", or
  // "Failed to read system keychain item: " and the service's message.
  foundation::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) const override;
  // Stores or replaces; "Failed to write system keychain item" with the
  // service's message as its cause.
  foundation::Result<void> set(std::string_view service, std::string_view account,
                               std::string_view value) const override;
  // A missing item is success; "Failed to delete system keychain item: " and the message.
  foundation::Result<void> remove(std::string_view service, std::string_view account) const override;
};

}  // namespace torvex::secret_store::legacy_store
