#include "secret_store/support/secrets.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "foundation/app_identity.h"
#include "process_runner/process_runner.h"
#include "secret_backend/keychain.h"
#include "secret_store/secret_store.h"
#include "shared_store/shared_store.h"

namespace torvex::test {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

::testing::AssertionResult secret_is(const std::optional<std::string>& read,
                                     const std::optional<std::string>& expected) {
  // Two absent values are equal, so passing std::nullopt checks for absence. The failures below
  // say only how the two differ, never what was read.
  if (read == expected) return ::testing::AssertionSuccess();
  if (!read) return ::testing::AssertionFailure() << "read absent, expected a value";
  if (!expected) return ::testing::AssertionFailure() << "read a value, expected absent";
  return ::testing::AssertionFailure() << "read a different value";
}

::testing::AssertionResult secret_is(const Result<std::optional<std::string>>& read,
                                     const std::optional<std::string>& expected) {
  // A failed read is kept apart from an absent one: expecting std::nullopt does not accept an
  // error.
  if (!read) return ::testing::AssertionFailure() << "read failed: " << read.error().to_string();
  return secret_is(*read, expected);
}

::testing::AssertionResult fails_with(const Result<std::optional<std::string>>& result, std::string_view text) {
  // Says only that the call succeeded, since the result may hold a secret.
  if (result) return ::testing::AssertionFailure() << "succeeded, expected \"" << text << "\"";
  if (result.error().to_string() == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with \"" << result.error().to_string() << "\", expected \"" << text
                                       << "\"";
}

::testing::AssertionResult fails_with(const Result<void>& result, std::string_view text) {
  if (result) return ::testing::AssertionFailure() << "succeeded, expected \"" << text << "\"";
  if (result.error().to_string() == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with \"" << result.error().to_string() << "\", expected \"" << text
                                       << "\"";
}

std::string unique_marker(std::string_view prefix) {
  std::random_device rd;
  std::string out(prefix);
  static constexpr char kHex[] = "0123456789abcdef";
  // 24 hex digits carry up to 96 bits, so two runs do not meet on the same marker in practice.
  for (int i = 0; i < 24; ++i) out += kHex[rd() % 16];
  return out;
}

std::vector<fs::path> files_containing(const fs::path& root, std::string_view needle) {
  std::vector<fs::path> found;
  std::error_code ec;
  // Errors go to ec instead of being thrown, and one from opening or advancing ends the walk. A
  // root that does not exist gives an empty list.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Sockets and pipes are passed over; opening a pipe that has no writer would block the test.
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // Read whole and in binary, so the needle is also found inside database files and across line
    // ends.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

bool is_private_folder(const fs::path& folder) {
  std::error_code ec;
  // Both paths are resolved the same way, so a symbolic link in either does not spoil the
  // comparison, and the folder itself need not exist yet.
  const fs::path tmp = fs::weakly_canonical(fs::temp_directory_path(ec), ec);
  const fs::path real = fs::weakly_canonical(folder, ec);
  const auto [t, r] = std::mismatch(tmp.begin(), tmp.end(), real.begin(), real.end());
  // The paths are compared by component. With /tmp as the temporary folder, /tmp/run/home is
  // private, while /tmp itself has nothing left over and /tmpfile differs in its first name. An
  // empty tmp would be a prefix of every path, hence the first test.
  return !tmp.empty() && t == tmp.end() && r != real.end();
}

// A gate stays open, so a thread that comes to wait() later passes at once.
void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  cv_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers an open() that came first as well as spurious wakeups. There is no time
  // limit: a gate that is never opened holds its thread for good.
  cv_.wait(lock, [&] { return open_; });
}

Result<std::optional<std::string>> MemoryBackend::get(std::string_view, std::string_view account) const {
  // Counted before anything else, so failed and held reads count too.
  gets.fetch_add(1);
  std::unique_lock lock(mutex_);
  // The answer is taken first: a blocked read answers what it found before it blocked.
  Result<std::optional<std::string>> answer = std::optional<std::string>();
  // A planned error wins over a stored item, which stays in place and can still be seen through
  // value_of.
  if (read_error_) {
    answer = Error(*read_error_);
  } else if (const auto it = items_.find(account); it != items_.end()) {
    answer = std::optional<std::string>(it->second);
  }
  // Holds one read only, as the flag is cleared at once. Waiting gives up the mutex, so a set or
  // remove can land meanwhile, and the held read still answers the older state. released_ is not
  // reset, so a release() that comes before the read lets it straight through.
  if (block_next_) {
    block_next_ = false;
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  return answer;
}

Result<void> MemoryBackend::set(std::string_view, std::string_view account, std::string_view value) const {
  sets.fetch_add(1);
  std::lock_guard lock(mutex_);
  // Checked before the store is touched, so a failed write leaves the earlier value. The attempt
  // has been counted already, which lets a test see that a failing tier was tried.
  if (write_error_) return Error(*write_error_);
  items_.insert_or_assign(std::string(account), std::string(value));
  return {};
}

Result<void> MemoryBackend::remove(std::string_view, std::string_view account) const {
  removes.fetch_add(1);
  std::lock_guard lock(mutex_);
  if (remove_error_) return Error(*remove_error_);
  // Removing an absent item succeeds.
  const auto it = items_.find(account);
  if (it != items_.end()) items_.erase(it);
  return {};
}

// For preparing a test: it neither counts as a set nor heeds a planned write error.
void MemoryBackend::put(std::string_view account, std::string value) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(std::string(account), std::move(value));
}

// Looks past the planned read error, the count and a held read, so a test can inspect a tier
// without changing what it measures.
std::optional<std::string> MemoryBackend::value_of(std::string_view account) const {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

// The message is the complete error text, prefix included, and applies to each later get.
void MemoryBackend::fail_reads(std::string message) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(message);
}

void MemoryBackend::fail_writes(std::string message) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(message);
}

void MemoryBackend::fail_removes(std::string message) {
  std::lock_guard lock(mutex_);
  remove_error_ = std::move(message);
}

void MemoryBackend::block_next_read() {
  std::lock_guard lock(mutex_);
  block_next_ = true;
}

bool MemoryBackend::wait_read_entered() {
  std::unique_lock lock(mutex_);
  // Gives up after 20 s and answers false, so a read that never arrives fails the test instead of
  // hanging it.
  return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_; });
}

void MemoryBackend::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  cv_.notify_all();
}

namespace keyring {

namespace {

process_runner::ProcessExit run(std::vector<std::string> arguments, const fs::path& program) {
  process_runner::Command command;
  command.program = program;
  command.arguments = std::move(arguments);
  command.time_limit = std::chrono::seconds(30);
  command.standard_output.capture = true;
  command.standard_error.capture = true;
  Result<process_runner::ProcessExit> exit = process_runner::run(command);
  // A command that could not be run fails the test here, and the caller goes on with a default
  // ProcessExit.
  if (!exit) {
    ADD_FAILURE() << exit.error().to_string();
    return {};
  }
  return std::move(exit).value();
}

}  // namespace

bool is_test_session() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* test_bus = std::getenv("TORVEX_TEST_SESSION_BUS");
  // The null checks come first because a string_view must not be built from a null pointer. An
  // empty marker variable is refused, or it would match an empty bus address.
  return bus != nullptr && test_bus != nullptr && *test_bus != '\0' && std::string_view(bus) == test_bus;
}

std::optional<std::string> lookup(std::string_view schema, std::string_view service, std::string_view account) {
  process_runner::ProcessExit exit = run(
      {"lookup", "xdg:schema", std::string(schema), "service", std::string(service), "account", std::string(account)},
      "/usr/bin/secret-tool");
  if (!exit.success()) {
    // Not found is a quiet exit status 1; anything on standard error is a failure.
    if (!exit.standard_error.empty()) ADD_FAILURE() << "secret-tool lookup: " << exit.standard_error;
    return std::nullopt;
  }
  return std::move(exit.standard_output);
}

// The arguments reach bash as $1 to $4 and are never parsed as script. '%b' expands escapes, so
// the four characters a\nb store three bytes with a line feed in the middle, and a literal
// backslash has to be doubled. printf adds no line end of its own, and the pipeline's exit status
// is that of secret-tool.
bool store(std::string_view schema, std::string_view service, std::string_view account, std::string_view printf_bytes) {
  process_runner::ProcessExit exit =
      run({"-c",
           "printf '%b' \"$1\" | /usr/bin/secret-tool store --label=fixture "
           "xdg:schema \"$2\" service \"$3\" account \"$4\"",
           "bash", std::string(printf_bytes), std::string(schema), std::string(service), std::string(account)},
          "/bin/bash");
  if (!exit.success()) ADD_FAILURE() << "secret-tool store: " << exit.describe() << " " << exit.standard_error;
  return exit.success();
}

std::size_t count(std::string_view schema, std::string_view service, std::string_view account) {
  // secret-tool in a process of its own: libsecret's item objects leak a few
  // bytes inside GIO, which the leak checker of the sanitizer run would count.
  // Its output (which holds the secrets) stays in memory; only the item
  // headers ("[/org/freedesktop/secrets/collection/...]") are counted.
  process_runner::ProcessExit exit = run({"search", "--all", "xdg:schema", std::string(schema), "service",
                                          std::string(service), "account", std::string(account)},
                                         "/usr/bin/secret-tool");
  if (!exit.success() && !exit.standard_error.empty()) ADD_FAILURE() << "secret-tool search: " << exit.standard_error;
  std::size_t n = 0;
  // Walks the output line by line. For "[/a/1]\nsecret = k\n[/a/2]\n" the lines start at 0, 7 and
  // 18, two of them begin with "[/", and the walk ends at 25 with n = 2.
  for (std::size_t at = 0; at < exit.standard_output.size();) {
    const std::size_t end_of_line = exit.standard_output.find('\n', at);
    const std::string_view line =
        std::string_view(exit.standard_output)
            .substr(at, end_of_line == std::string::npos ? std::string::npos : end_of_line - at);
    if (line.rfind("[/", 0) == 0) ++n;
    if (end_of_line == std::string::npos) break;
    at = end_of_line + 1;
  }
  return n;
}

// Clears four accounts in each of two tiers, then the probe's own item. These are the items under
// the program's real id on whatever bus is current, so call it only where is_test_session() holds.
void clear_all() {
  using secret_store::keychain::Tier;
  for (const Tier tier : {Tier::shared, Tier::per_application}) {
    for (const std::string_view account : {secret_store::kCopilotApiKey, secret_store::kVoiceApiKey,
                                           secret_store::kAcoustidApiKey, secret_store::kMcpBearerToken}) {
      const auto status = secret_store::keychain::clear(tier, foundation::kAppId, account);
      // An item that was not there is the normal case and is passed over; only a real failure is
      // reported.
      if (status.code == secret_store::keychain::Status::Code::failure) ADD_FAILURE() << "clear: " << status.message;
    }
  }
  (void)secret_store::keychain::clear(Tier::shared, secret_store::shared_store::kProbeService,
                                      secret_store::shared_store::kProbeAccount);
}

}  // namespace keyring

}  // namespace torvex::test
