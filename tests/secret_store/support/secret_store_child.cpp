// Runs the store's calls once each and prints what they answered, one line
// per call, for tests that start the program on a session bus of their own
// (a bus without a Secret Service, a Secret Service without a keyring). It
// prints error texts and whether a value came back, never a value.

#include <cstdio>
#include <optional>
#include <string>

#include "secret_store/secret_store.h"
#include "shared_store/shared_store.h"

namespace {

using torvex::foundation::Result;

void print(const char* what, const Result<std::optional<std::string>>& r) {
  if (!r) {
    std::printf("%s: error %s\n", what, r.error().to_string().c_str());
  } else {
    std::printf("%s: %s\n", what, r->has_value() ? "value" : "absent");
  }
}

void print(const char* what, const Result<void>& r) {
  if (!r) {
    std::printf("%s: error %s\n", what, r.error().to_string().c_str());
  } else {
    std::printf("%s: ok\n", what);
  }
}

}  // namespace

int main() {
  namespace store = torvex::secret_store;
  print("get", store::get_password(store::kCopilotApiKey));
  print("set", store::set_password(store::kCopilotApiKey, "child-test-value"));
  print("typed set", store::set_voice_api_key("child-test-value"));
  print("get after set", store::get_copilot_api_key());
  print("delete", store::delete_password(store::kCopilotApiKey));
  std::printf("copilot present: %s\n", store::copilot_key_present() ? "yes" : "no");
  std::printf("voice present: %s\n", store::voice_key_present() ? "yes" : "no");
  std::printf("shared tier: %s\n", store::shared_store::available() ? "available" : "unavailable");
  return 0;
}
