#pragma once

// The interface of one keychain tier. The store keeps every secret in the
// system keychain (the Secret Service) in two tiers, the shared one and the
// per-application one; each tier is a SecretBackend. Values are UTF-8 text;
// a read removes trailing carriage returns and line feeds and answers an
// empty value as absent.
//
// Implementations may be called from any thread at any time.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace torvex::secret_store {

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  // The item's value; none when the tier holds no item (or an empty one).
  virtual foundation::Result<std::optional<std::string>> get(std::string_view service,
                                                             std::string_view account) const = 0;
  // Stores the value's bytes as they are, replacing the item's value if it exists.
  virtual foundation::Result<void> set(std::string_view service, std::string_view account,
                                       std::string_view value) const = 0;
  // Removes the item; an item that does not exist is no error. (The tier's
  // "delete", named so because delete is a C++ keyword.)
  virtual foundation::Result<void> remove(std::string_view service, std::string_view account) const = 0;
};

}  // namespace torvex::secret_store
