#pragma once

// What the local server's tests share: a data folder given to the core, the
// keychain's token cleared, ports free or held, the status read back, and
// standard error written to a file the test reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "ffi_common/core_state.h"
#include "ffi_mcp/ffi_mcp.h"
#include "secret_store/secret_store.h"
#include "support/env.h"
#include "support/held_port.h"
#include "support/temp_dir.h"

namespace torvex::test {

// Standard error into a file while it lives.
class StderrFile {
 public:
  explicit StderrFile(std::filesystem::path path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  std::string text() const {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // How many times `line` stands alone on a line.
  int count(const std::string& line) const {
    std::istringstream in(text());
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
    return n;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

// A core with its data folder and no token in the keychain.
class McpCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secret_store::delete_mcp_bearer_token());
    ASSERT_TRUE(ffi::initialize(dir.path().string()));
  }
  void TearDown() override { (void)secret_store::delete_mcp_bearer_token(); }

  static nlohmann::json status() { return nlohmann::json::parse(ffi_mcp::ffi_mcp_status()); }
  static nlohmann::json json_of(const ffi::FfiResult<std::string>& answer) {
    if (!answer) return {{"error", answer.error().to_string()}};
    return nlohmann::json::parse(*answer);
  }
  std::optional<std::string> setting(std::string_view key) const {
    auto db = ffi::database();
    if (!db) return std::nullopt;
    auto value = db->get_setting(key);
    return value && *value ? std::optional<std::string>(**value) : std::nullopt;
  }
  void set_setting(std::string_view key, std::string_view value) const {
    auto db = ffi::database();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->set_setting(key, value));
  }
  static std::string stored_token() {
    auto token = secret_store::get_mcp_bearer_token();
    return token && *token ? **token : std::string();
  }
  // A running server on a free port with `token`.
  std::uint16_t serve(const std::string& token) {
    if (!secret_store::set_mcp_bearer_token(token)) throw std::runtime_error("the keychain refused the token");
    const auto port = free_port();
    auto set = ffi_mcp::ffi_mcp_set_port(port);
    auto on = ffi_mcp::ffi_mcp_set_enabled(true);
    if (!set || !on) throw std::runtime_error("the server did not start");
    return port;
  }

  // No tool reaches the run's audio server.
  ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  TempDir dir;
};

}  // namespace torvex::test
