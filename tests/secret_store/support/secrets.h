#pragma once

// Helpers of the secret store's tests: comparing secrets without printing
// them, stand-in tiers, and independent access to the test keyring
// (secret-tool).

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "secret_backend/secret_backend.h"

namespace torvex::test {

// Passes when the read answered exactly `expected` (none: absent). A failure
// says what was read (an error's text, absent, or "a different value"),
// never the value itself.
::testing::AssertionResult secret_is(const foundation::Result<std::optional<std::string>>& read,
                                     const std::optional<std::string>& expected);
::testing::AssertionResult secret_is(const std::optional<std::string>& read,
                                     const std::optional<std::string>& expected);

// Passes when the result failed with exactly this display text.
::testing::AssertionResult fails_with(const foundation::Result<std::optional<std::string>>& result,
                                      std::string_view text);
::testing::AssertionResult fails_with(const foundation::Result<void>& result, std::string_view text);

// A value no file or log holds by chance.
std::string unique_marker(std::string_view prefix);

// The files under `root` (regular files, recursively) whose bytes contain `needle`.
std::vector<std::filesystem::path> files_containing(const std::filesystem::path& root, std::string_view needle);

// Whether the folder lies in the temporary folder (the private home of a
// test run), so that searching it never reads a user's own files.
bool is_private_folder(const std::filesystem::path& folder);

// A one-shot gate: wait() blocks until open() is called.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A tier in memory that counts its calls; its reads can fail or block.
class MemoryBackend final : public secret_store::SecretBackend {
 public:
  foundation::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) const override;
  foundation::Result<void> set(std::string_view service, std::string_view account,
                               std::string_view value) const override;
  foundation::Result<void> remove(std::string_view service, std::string_view account) const override;

  void put(std::string_view account, std::string value);
  std::optional<std::string> value_of(std::string_view account) const;

  // Every later read, write or removal fails with this text.
  void fail_reads(std::string message);
  void fail_writes(std::string message);
  void fail_removes(std::string message);
  // The next read announces itself (read_entered) and waits until release().
  void block_next_read();
  bool wait_read_entered();
  void release();

  mutable std::atomic<int> gets{0};
  mutable std::atomic<int> sets{0};
  mutable std::atomic<int> removes{0};

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable std::map<std::string, std::string, std::less<>> items_;
  std::optional<std::string> read_error_;
  std::optional<std::string> write_error_;
  std::optional<std::string> remove_error_;
  mutable bool block_next_ = false;
  mutable bool entered_ = false;
  bool released_ = false;
};

// The test keyring of scripts/with-test-services, read and written past the
// store. Schema names are the tiers' (keychain::schema_name).
namespace keyring {

// Whether the session bus is the private one of scripts/with-test-services
// (tests that clear items must never run on a user's own session).
bool is_test_session();

// secret-tool lookup: the item's secret as stored, none when there is none.
std::optional<std::string> lookup(std::string_view schema, std::string_view service, std::string_view account);
// secret-tool store with the bytes printf '%b' makes of `printf_bytes`.
bool store(std::string_view schema, std::string_view service, std::string_view account, std::string_view printf_bytes);
// The number of items of the schema with these attributes.
std::size_t count(std::string_view schema, std::string_view service, std::string_view account);
// Removes every item of both tiers under the application id, and the probe item.
void clear_all();

}  // namespace keyring

}  // namespace torvex::test
