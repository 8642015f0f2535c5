#pragma once

// CPU time of this process's threads, by name, for the benchmarks of idle
// costs.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace torvex::bench {

// Nanoseconds on a CPU per thread name, from the scheduler's statistics: of
// this process, or of the process whose task folder is given
// ("/proc/<pid>/task").
inline std::map<std::string, double> cpu_by_thread(const std::filesystem::path& tasks = "/proc/self/task") {
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::ifstream sched(task.path() / "schedstat");
    std::string name;
    double ns = 0;
    if (std::getline(comm, name) && (sched >> ns)) out[name] += ns;
  }
  return out;
}

}  // namespace torvex::bench
