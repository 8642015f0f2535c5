#pragma once

#include <optional>
#include <string>

namespace torvex::test {

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of
// the object and restores the earlier state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace torvex::test
