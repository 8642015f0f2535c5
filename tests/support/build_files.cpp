#include "support/build_files.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace torvex::test {

const char* build_file(const char* relative) {
  static std::mutex lock;
  // A map's nodes stay where they are: the pointers handed out stay good.
  static std::map<std::string, std::string> known;
  std::lock_guard guard(lock);
  auto [it, added] = known.try_emplace(relative);
  if (added) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    it->second = ec ? std::string(relative) : (self.parent_path() / relative).lexically_normal().string();
  }
  return it->second.c_str();
}

}  // namespace torvex::test
