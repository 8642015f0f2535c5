#pragma once

// Folders that refuse an export: one made immutable (chattr +i, which stops
// root as well, where permission bits do not) and a small tmpfs that fills
// up part-way through a write. Either undoes itself when it goes away. Tests
// skip with a message where the machine refuses to make one.

#include <filesystem>
#include <string>

#include "process_runner/process_runner.h"

namespace torvex::test {

inline bool run_quiet(const std::string& program, std::vector<std::string> args, std::string* error = nullptr) {
  process_runner::Command c;
  c.program = program;
  c.arguments = std::move(args);
  c.standard_error.capture = true;
  c.time_limit = std::chrono::seconds(30);
  auto r = process_runner::run(c);
  if (!r) {
    if (error) *error = r.error().to_string();
    return false;
  }
  if (error) *error = r->standard_error;
  return r->success();
}

class ImmutableFolder {
 public:
  explicit ImmutableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    active_ = run_quiet("/usr/bin/chattr", {"+i", folder_.string()}, &error_);
  }
  ~ImmutableFolder() {
    if (active_) run_quiet("/usr/bin/chattr", {"-i", folder_.string()});
  }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;

  bool active() const { return active_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path folder_;
  bool active_ = false;
  std::string error_;
};

class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::filesystem::path mount_point, const std::string& size = "64k")
      : mount_point_(std::move(mount_point)) {
    std::filesystem::create_directories(mount_point_);
    active_ = run_quiet("/usr/bin/mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", mount_point_.string()}, &error_);
  }
  ~SmallTmpfs() {
    if (active_) run_quiet("/usr/bin/umount", {mount_point_.string()});
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool active() const { return active_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  std::filesystem::path mount_point_;
  bool active_ = false;
  std::string error_;
};

}  // namespace torvex::test
