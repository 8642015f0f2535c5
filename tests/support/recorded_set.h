#pragma once

// A set recorded through a program's MCP server, and the check of its files
// once the program has quit: one WAV that soxi reads, with its CUE sheet
// and tracklist beside it, and no ".partial" file left anywhere.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/mcp_client.h"
#include "support/run_program.h"

namespace torvex::test {

// The tool's structured answer, null when it failed.
inline nlohmann::json tool_value(McpClient& client, const std::string& tool) {
  const nlohmann::json reply = client.call(tool);
  if (!reply.is_object() || !reply.contains("result") || reply["result"].value("isError", false)) return nullptr;
  return reply["result"].value("structuredContent", nlohmann::json());
}

// record_start, then a wait (at most a minute) until `ms` of the set are
// recorded, in the set's own time: a loaded dummy server runs behind the
// wall clock. Whether it got there.
inline bool record_set(McpClient& client, std::int64_t ms) {
  const nlohmann::json started = tool_value(client, "record_start");
  EXPECT_FALSE(started.is_null()) << client.call("record_status").dump();
  if (started.is_null()) return false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < until;) {
    const nlohmann::json status = tool_value(client, "record_status");
    if (status.is_object() && status.value("elapsed_ms", 0) >= ms) return true;
  }
  return false;
}

// Under `home` (the program's data folder or above it): no ".partial"
// file, and in a "Recordings" folder one WAV of at least a second, its CUE
// sheet and its tracklist.
inline void expect_finished_set(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> wavs;
  bool cue = false;
  bool tracklist = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    const std::filesystem::path& file = entry.path();
    const std::string name = file.filename().string();
    EXPECT_EQ(name.find(".partial"), std::string::npos) << file;
    if (file.parent_path().filename() != "Recordings") continue;
    if (name.ends_with(".wav")) wavs.push_back(file);
    cue = cue || name.ends_with(".cue");
    tracklist = tracklist || name.ends_with(".tracklist.txt");
  }
  ASSERT_EQ(wavs.size(), 1u);
  EXPECT_TRUE(cue);
  EXPECT_TRUE(tracklist);
  // A header left unwritten reads as no length at all.
  const auto soxi = run_program("/usr/bin/soxi", {"-D", wavs[0].string()});
  EXPECT_TRUE(soxi.success()) << soxi.standard_error;
  EXPECT_GE(std::stod(soxi.standard_output.empty() ? std::string("0") : soxi.standard_output), 1.0);
}

}  // namespace torvex::test
