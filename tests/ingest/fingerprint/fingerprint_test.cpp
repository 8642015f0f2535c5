/*
 * Runs fingerprint generation against the real fpcalc and against shell scripts that stand in for
 * it. The variable TORVEX_DJ_FPCALC picks the tool, and each ScopedEnv holds its value for one
 * scope, so a test must set it before it generates anything. The scripts replay a chosen output,
 * error text and exit status, which lets the tests pin how each answer turns into a result or a
 * message. Further tests cover the time limit and cancelling, the order in which the tool is
 * looked up, and the conversion to standard Base64.
 */
#include "fingerprint/fingerprint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "process_runner/process_runner.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::fingerprint {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A failed ASSERT leaves just this function; the calling test is marked failed but runs on.
void make_executable(const fs::path& path, const std::string& script) {
  test::write_file(path, script);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// An fpcalc stand-in that prints `stdout_text` and exits with `code`.
fs::path fake_fpcalc(const TempDir& dir, const std::string& stdout_text, int code = 0, const std::string& extra = "") {
  // The answer goes through a file and cat, so quotes and odd bytes in it need no shell escaping.
  // Both file names are fixed: a second fake in the same folder replaces the first.
  const fs::path script = dir / "fpcalc-fake";
  test::write_file(dir / "answer.txt", stdout_text);
  // `extra` runs before the answer is printed and must end with a newline, or cat would join its
  // last line.
  make_executable(script, "#!/bin/sh\n" + extra + "cat '" + (dir / "answer.txt").string() + "'\nexit " +
                              std::to_string(code) + "\n");
  return script;
}

fs::path noise_wav(const TempDir& dir, const std::string& name = "noise.wav") {
  const fs::path path = dir / name;
  // 44100 * 12 samples per channel at 44100 Hz make the 12 seconds that the duration check
  // expects.
  test::write_wav(path, test::stereo(test::noise(44100 * 12, 0.4f, 7)), 2, 44100);
  return path;
}

TEST(Fingerprint, StoresWhatFpcalcJsonWritesForTheFile) {
  TempDir dir;
  const fs::path wav = noise_wav(dir);
  ScopedEnv env("TORVEX_DJ_FPCALC", std::nullopt);
  auto result = generate_fingerprint(wav);
  ASSERT_TRUE(result) << result.error().to_string();

  // The reference comes from running the tool itself, not from a stored text, so another fpcalc
  // release does not break the test. It needs the tool installed at this path.
  process_runner::Command direct;
  direct.program = "/usr/bin/fpcalc";
  direct.arguments = {"-json", wav.string()};
  direct.standard_output.capture = true;
  auto ran = process_runner::run(direct);
  ASSERT_TRUE(ran);
  const auto reference = nlohmann::json::parse(ran->standard_output);
  EXPECT_EQ(result->fingerprint, reference.at("fingerprint").get<std::string>());
  EXPECT_DOUBLE_EQ(result->duration, reference.at("duration").get<double>());
  EXPECT_NEAR(result->duration, 12.0, 0.05);
  // fpcalc's own text is URL-safe Base64 without padding.
  EXPECT_EQ(result->fingerprint.find_first_of("+/="), std::string::npos);
}

TEST(Fingerprint, FileNamesThatLookLikeOptionsOrProtocolsAreReadAsFiles) {
  TempDir dir;
  const fs::path reference = noise_wav(dir);
  fs::copy_file(reference, dir / "-x.wav");
  const fs::path cwd = fs::current_path();
  // The bare name must reach the generator, since a full path would begin with a slash and hide
  // the dash. The working folder belongs to the whole process, so it is put back before the first
  // ASSERT can leave the test.
  fs::current_path(dir.path());
  auto option_like = generate_fingerprint("-x.wav");
  fs::current_path(cwd);
  ASSERT_TRUE(option_like) << option_like.error().to_string();
  EXPECT_EQ(option_like->fingerprint, generate_fingerprint(reference)->fingerprint);
}

TEST(Fingerprint, AMissingFileNeverStartsTheTool) {
  TempDir dir;
  const fs::path marker = dir / "started";
  // The script touches the marker before anything else, so a missing marker proves that the tool
  // was not started.
  ScopedEnv env("TORVEX_DJ_FPCALC", fake_fpcalc(dir, "{}", 0, "touch '" + marker.string() + "'\n").string());
  auto result = generate_fingerprint(dir / "missing.wav");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Audio file does not exist: " + (dir / "missing.wav").string());
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Fingerprint, AnswersOfTheToolBecomeTheseResults) {
  struct Case {
    std::string output;
    int code;
    std::string message;  // empty: success
  };
  // An array is read by position as fingerprint, duration and error, with null for no error. A
  // reported error wins over an otherwise complete answer, a blank fingerprint counts as none, and
  // a missing duration gives the same message as 0 or -2.0.
  const Case cases[] = {
      {R"({"duration": 187.49, "fingerprint": "AQAA-_x"})", 0, ""},
      {R"([ "AQAA", 3.5, null ])", 0, ""},
      {R"({"fingerprint":"AQAA","duration":3,"error":"decoder broke"})", 0,
       "Fingerprint generation failed: decoder broke"},
      {R"({"fingerprint":"AQAA","duration":0})", 0, "fpcalc did not return a positive duration"},
      {R"({"fingerprint":"AQAA","duration":-2.0})", 0, "fpcalc did not return a positive duration"},
      {R"({"fingerprint":"AQAA"})", 0, "fpcalc did not return a positive duration"},
      {R"({"fingerprint":"   ","duration":3})", 0, "fpcalc did not return a fingerprint"},
      {R"({"duration":3})", 0, "fpcalc did not return a fingerprint"},
      {R"({"fingerprint":"A","fingerprint":"B","duration":3})", 0,
       R"(Failed to parse fpcalc JSON response: {"fingerprint":"A","fingerprint":"B","duration":3})"},
      {"not json\n", 0, "Failed to parse fpcalc JSON response: not json"},
      {"\xff\xfe", 0, "Invalid UTF-8 in fingerprint output"},
      {"", 3, "fpcalc failed: ERROR: no input"},
      {"", 2, "fpcalc failed: ERROR: no input"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path audio = dir / "a.wav";
    test::write_file(audio, "x");
    // The script writes to stderr in every case, so the two successes show that error text with
    // status 0 does no harm. The failing statuses show that text trimmed.
    ScopedEnv env("TORVEX_DJ_FPCALC", fake_fpcalc(dir, c.output, c.code, "echo '  ERROR: no input ' >&2\n").string());
    auto result = generate_fingerprint(audio);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.output << ": " << result.error().to_string();
    } else {
      ASSERT_FALSE(result) << c.output;
      EXPECT_EQ(result.error().message(), c.message) << c.output;
    }
  }
  {
    // Debian's fpcalc reports the end of a short file as an error (status 3)
    // after a complete answer: that alone is no failure.
    TempDir dir;
    test::write_file(dir / "a.wav", "x");
    ScopedEnv env("TORVEX_DJ_FPCALC", fake_fpcalc(dir, R"({"duration":3,"fingerprint":"AQAA"})", 3,
                                                  "echo 'ERROR: Error decoding audio frame (End of file)' >&2\n")
                                          .string());
    // Status 3 passes here because the answer is complete; in the table the same status with an
    // empty output fails.
    auto eof = generate_fingerprint(dir / "a.wav");
    ASSERT_TRUE(eof) << eof.error().to_string();
    EXPECT_EQ(eof->fingerprint, "AQAA");
  }
  TempDir dir;
  test::write_file(dir / "a.wav", "x");
  ScopedEnv env("TORVEX_DJ_FPCALC", fake_fpcalc(dir, R"({"fingerprint":"A","fingerprint":"B"})").string());
  auto repeated = generate_fingerprint(dir / "a.wav");
  ASSERT_FALSE(repeated);
  ASSERT_NE(repeated.error().cause(), nullptr);
  // The outer message quotes the raw answer and the cause names the field. Only the start is
  // compared, as the parser may add more after it.
  EXPECT_EQ(repeated.error().cause()->message().rfind("duplicate field `fingerprint`", 0), 0u);
}

TEST(Fingerprint, AHungToolIsKilledAtTheTimeLimitOrOnCancel) {
  TempDir dir;
  test::write_file(dir / "a.wav", "x");
  const fs::path running = dir / "running";
  // exec puts sleep in the shell's own process, so killing the tool ends the sleep too. A child of
  // the shell could live on and hold the output pipe open.
  ScopedEnv env("TORVEX_DJ_FPCALC",
                fake_fpcalc(dir, "{}", 0, "touch '" + running.string() + "'\nexec sleep 600\n").string());
  FingerprintOptions limited;
  limited.time_limit = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto timed_out = generate_fingerprint(dir / "a.wav", limited);
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.error().message().find("timed out"), std::string::npos);
  // Five seconds leaves slow machines room over the 300 ms limit, yet is far below the 600 seconds
  // of the sleep, so passing means the tool was killed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  std::atomic<bool> cancel{false};
  FingerprintOptions cancellable;
  cancellable.cancel = [&] { return cancel.load(); };
  // The cancel comes while the tool runs (the time-out's run left the
  // marker: it goes first).
  fs::remove(running);
  // The check is an EXPECT on purpose of order: an ASSERT would leave the lambda before `cancel`
  // is set, and the main thread would keep waiting for the sleeping tool.
  std::thread canceller([&] {
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(running); }));
    cancel = true;
  });
  start = std::chrono::steady_clock::now();
  auto cancelled = generate_fingerprint(dir / "a.wav", cancellable);
  // Joins before any ASSERT can return, because destroying a thread that is still joinable ends
  // the whole program.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(process_runner::is_cancelled(cancelled.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Fingerprint, AToolThatCannotStartIsNamedWithTheVariableAndTheBundledName) {
  TempDir dir;
  test::write_file(dir / "a.wav", "x");
  test::write_file(dir / "not-executable", "");
  // The file exists, so the lookup accepts it, and the failure comes only when it is started.
  ScopedEnv env("TORVEX_DJ_FPCALC", (dir / "not-executable").string());
  auto result = generate_fingerprint(dir / "a.wav");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Failed to execute fpcalc. Set TORVEX_DJ_FPCALC or bundle fpcalc-aarch64-apple-darwin");
  auto check = validate_dependencies();
  ASSERT_FALSE(check);
  EXPECT_NE(check.error().message().find("fpcalc-aarch64-apple-darwin"), std::string::npos);
}

TEST(Fingerprint, TheDependencyCheckPassesWithTheRealTool) {
  ScopedEnv env("TORVEX_DJ_FPCALC", std::nullopt);
  auto check = validate_dependencies();
  EXPECT_TRUE(check) << check.error().to_string();
}

TEST(ResolveFpcalc, TriesTheVariableTheExecutablesFolderResourcesThenThePath) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  const fs::path resources = dir / "libexec" / "torvex-dj";
  fs::create_directories(bin);
  fs::create_directories(resources / "binaries");
  fs::create_directories(dir / "path");
  const fs::path exe = bin / "torvex-dj";
  const fs::path env_tool = dir / "env-fpcalc";
  test::write_file(env_tool, "");

  // Points PATH at an empty folder, so an fpcalc installed on the machine cannot answer the
  // lookup.
  ScopedEnv path_env("PATH", (dir / "path").string());
  {
    // A blank value counts as unset. With no candidate found, the bare name is returned.
    ScopedEnv e("TORVEX_DJ_FPCALC", "   ");
    EXPECT_EQ(resolve_fpcalc_binary_for(exe), fs::path("fpcalc"));
  }
  {
    ScopedEnv e("TORVEX_DJ_FPCALC", "  " + env_tool.string() + "\t");
    EXPECT_EQ(resolve_fpcalc_binary_for(exe), env_tool);
  }
  // A variable naming a missing file is passed over without an error. It stays set for the steps
  // below, so they all test the places that come after it.
  ScopedEnv e("TORVEX_DJ_FPCALC", (dir / "missing").string());
  make_executable(dir / "path" / "fpcalc", "");
  EXPECT_EQ(resolve_fpcalc_binary_for(exe), dir / "path" / "fpcalc");
  // Runs from the lowest priority to the highest. Earlier candidates stay in place, so each new
  // one must outrank all before it: once bin/fpcalc is written, seven files exist and it wins.
  const fs::path order[] = {resources / "binaries" / "fpcalc-aarch64-apple-darwin",
                            resources / "binaries" / "fpcalc",
                            resources / "fpcalc-aarch64-apple-darwin",
                            resources / "fpcalc",
                            bin / "fpcalc-aarch64-apple-darwin",
                            bin / "fpcalc"};
  for (const auto& candidate : order) {
    test::write_file(candidate, "");
    EXPECT_EQ(resolve_fpcalc_binary_for(exe), candidate);
  }
  fs::remove(bin / "fpcalc");
  fs::create_directory(bin / "fpcalc");  // a folder is no tool
  EXPECT_EQ(resolve_fpcalc_binary_for(exe), bin / "fpcalc-aarch64-apple-darwin");
  fs::create_symlink(env_tool, dir / "link");
  ScopedEnv linked("TORVEX_DJ_FPCALC", (dir / "link").string());
  // The link's own path comes back, not its target. The variable also works when the executable's
  // path is unknown.
  EXPECT_EQ(resolve_fpcalc_binary_for(exe), dir / "link");
  EXPECT_EQ(resolve_fpcalc_binary_for(std::nullopt), dir / "link");
}

TEST(StandardBase64, TurnsFpcalcsUrlSafeTextIntoPaddedStandardBase64) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // Seven characters need one "=" to reach eight, six need two. Five are refused because a single
  // character left over after a group of four cannot hold a byte. "+" and "=" are refused because
  // the input must be the URL-safe form without padding.
  const Case cases[] = {{"AQAA-_x", "AQAA+/x="}, {"AQAAAA", "AQAAAA=="}, {"AQAA", "AQAA"}, {"", ""},
                        {"AQAAA", nullptr},      {"AQ+A", nullptr},      {"AQ==", nullptr}};
  for (const auto& c : cases) {
    auto r = to_standard_base64(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(r) << c.in;
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace torvex::fingerprint
