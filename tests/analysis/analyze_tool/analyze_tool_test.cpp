/*
 * Runs the built analyzer as a child process and checks what its callers build on: a JSON object
 * on standard output when it succeeds, a message on standard error and status 1 when it does not.
 * The tests go through analyze(), which returns the exit status with both streams captured, and
 * hold some of the printed values against what the library gives for the same file.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loudness/loudness.h"
#include "process_runner/process_runner.h"
#include "similarity/similarity.h"
#include "support/audio_files.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

namespace torvex {
namespace {

// If the program cannot be run, the EXPECT fails the test and the caller gets a default
// ProcessExit instead of reading a result that is not there.
process_runner::ProcessExit analyze(std::vector<std::string> args) {
  process_runner::Command c;
  c.program = test::build_file(TORVEX_ANALYZE_TOOL);
  c.arguments = std::move(args);
  c.standard_output.capture = true;
  c.standard_error.capture = true;
  auto r = process_runner::run(c);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : process_runner::ProcessExit{};
}

TEST(AnalyzeTool, WritesOneJsonObjectPerAnalysis) {
  test::TempDir dir;
  const auto wav = dir / "tone.wav";
  test::write_tone_wav(wav, 6.0);
  struct Case {
    const char* analysis;
    std::vector<std::string> keys;
  };
  for (const Case& c :
       {Case{"bpm", {"bpm", "confidence", "method"}}, Case{"key", {"key", "camelot", "confidence", "key_code"}},
        Case{"grid", {"beats", "phrases", "bpm", "confidence", "time_signature"}},
        Case{"loudness", {"loudness_lufs", "loudness_peak_dbtp"}},
        Case{"waveform", {"peaks", "low", "mid", "high", "sample_count"}}, Case{"hash", {"audio_hash"}}}) {
    const auto r = analyze({c.analysis, wav.string()});
    ASSERT_TRUE(r.success()) << c.analysis << ": " << r.standard_error;
    EXPECT_EQ(r.standard_output.back(), '\n');
    // ordered_json keeps the keys as they were written, so the comparison below pins their order
    // as well as their names; plain json would sort them.
    const auto json = nlohmann::ordered_json::parse(r.standard_output);
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys) << c.analysis;
  }
  const auto loudness = loudness::measure_file(wav);
  ASSERT_TRUE(loudness);
  const auto json = nlohmann::json::parse(analyze({"loudness", wav.string()}).standard_output);
  // No tolerance: the printed number needs enough digits to read back as the very same double.
  EXPECT_EQ(json["loudness_lufs"].get<double>(), loudness->loudness_lufs);
  EXPECT_EQ(nlohmann::json::parse(analyze({"hash", wav.string()}).standard_output)["audio_hash"],
            *similarity::calculate_audio_hash(wav));
}

TEST(AnalyzeTool, FailuresGoToStandardErrorWithStatusOne) {
  test::TempDir dir;
  // A file that cannot be opened, a name that is none of the analyses above, and an analysis
  // without a path.
  for (const auto& args :
       {std::vector<std::string>{"loudness", (dir / "missing.wav").string()},
        std::vector<std::string>{"tempo", (dir / "missing.wav").string()}, std::vector<std::string>{"bpm"}}) {
    const auto r = analyze(args);
    EXPECT_EQ(r.exit_code, 1) << args.front();
    EXPECT_TRUE(r.standard_output.empty());
    EXPECT_FALSE(r.standard_error.empty());
  }
  EXPECT_NE(analyze({"loudness", (dir / "missing.wav").string()}).standard_error.find("Failed to open audio file"),
            std::string::npos);
}

}  // namespace
}  // namespace torvex
