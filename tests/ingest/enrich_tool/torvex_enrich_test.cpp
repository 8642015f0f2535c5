/*
 * Runs the built enrichment program as a child process and checks what a calling script sees: the
 * exit status, JSON on standard output and messages on standard error. The online services are
 * played by a local server, whose address reaches the child through environment variables. The
 * success test chains its commands, since the fingerprint printed by the first is the input of the
 * lookup.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "process_runner/process_runner.h"
#include "support/audio_files.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/http_stand_in.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex {
namespace {

using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInAnswer;

// Runs the program once with both streams captured and a limit of 60 s. If it cannot be run, the
// expectation fails but an empty result is returned, so the caller's own checks go on without
// reading a missing value.
process_runner::ProcessExit enrich(std::vector<std::string> args) {
  process_runner::Command command;
  command.program = test::build_file(TORVEX_ENRICH_PATH);
  command.arguments = std::move(args);
  command.time_limit = std::chrono::seconds(60);
  command.standard_output.capture = true;
  command.standard_error.capture = true;
  auto ran = process_runner::run(command);
  EXPECT_TRUE(ran) << ran.error().to_string();
  return ran ? *ran : process_runner::ProcessExit{};
}

TEST(TorvexEnrich, AnswersJsonOnStandardOutput) {
  test::TempDir dir;
  const auto wav = dir / "noise.wav";
  test::write_wav(wav, test::stereo(test::noise(44100 * 8, 0.4f, 3)), 2, 44100);
  auto fp = enrich({"fingerprint", wav.string()});
  ASSERT_EQ(fp.exit_code, 0) << fp.standard_error;
  const auto fingerprint = nlohmann::json::parse(fp.standard_output);
  EXPECT_FALSE(fingerprint.at("fingerprint").get<std::string>().empty());

  // One server plays both services and tells them apart by path; any other path gets 404, so a
  // wrongly built address shows up as a failed command.
  HttpStandIn server([](const RecordedRequest& r) {
    StandInAnswer a;
    if (r.path == "/v2/lookup") {
      a.body = R"({"status":"ok","results":[{"id":"ac","score":0.8,"recordings":[{"id":"rec"}]}]})";
    } else if (r.path == "/ws/2/recording") {
      a.body = R"({"recordings":[{"id":"rec","title":"Song"}]})";
    } else {
      a.status = 404;
    }
    return a;
  });
  // The variables have to be set before the commands that need them start. The first address is a
  // bare host, while the second already includes /ws/2.
  test::ScopedEnv acoustid_url("TORVEX_DJ_ACOUSTID_URL", server.url());
  test::ScopedEnv mb_url("TORVEX_DJ_MUSICBRAINZ_URL", server.url() + "/ws/2");
  test::ScopedEnv key("ACOUSTID_API_KEY", "secret-key");
  auto ac = enrich({"acoustid", fingerprint.at("fingerprint").get<std::string>(), "8"});
  ASSERT_EQ(ac.exit_code, 0) << ac.standard_error;
  // The text is compared byte for byte, which fixes the key order and the closing newline too.
  EXPECT_EQ(ac.standard_output, "{\"acoustid\":\"ac\",\"score\":0.8,\"recording_ids\":[\"rec\"]}\n");
  EXPECT_NE(server.requests().back().body.find("client=secret-key&duration=8&"), std::string::npos);
  EXPECT_EQ(ac.standard_error.find("secret-key"), std::string::npos);

  auto search = enrich({"mb-search", "Song", "Band"});
  ASSERT_EQ(search.exit_code, 0) << search.standard_error;
  EXPECT_EQ(nlohmann::json::parse(search.standard_output)["recordings"][0]["id"], "rec");

  const auto mp3 = dir / "t.mp3";
  ASSERT_TRUE(test::encode_mp3(wav, mp3));
  auto tags = enrich({"tags", mp3.string(), R"({"title":"Tool","year":2024})"});
  ASSERT_EQ(tags.exit_code, 0) << tags.standard_error;

  auto sim = enrich({"similarity", " Beyoncé ", "beyonce"});
  ASSERT_EQ(sim.exit_code, 0) << sim.standard_error;
  // Outer spaces and case do not count, which leaves é against e as one edit in seven characters,
  // about 0.857.
  EXPECT_DOUBLE_EQ(nlohmann::json::parse(sim.standard_output).at("similarity").get<double>(), 1.0 - 1.0 / 7.0);
}

TEST(TorvexEnrich, AFailureIsItsMessageOnStandardErrorAndStatusOne) {
  // Clears a key the developer's own environment may hold, which would otherwise keep the
  // missing-key message from appearing.
  test::ScopedEnv key("ACOUSTID_API_KEY", std::nullopt);
  // The .ogg path does not exist, yet the message is about the format, so the format is checked
  // before the file.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"fingerprint", "/nowhere/x.wav"}, "Audio file does not exist: /nowhere/x.wav\n"},
      {{"acoustid", "AQAA", "10"}, "AcoustID API key is required. Get one at https://acoustid.org/new-application\n"},
      {{"tags", "/nowhere/x.ogg", R"({"title":"T"})"}, "Tag writing not supported for format: Ogg\n"},
  };
  for (const auto& [args, message] : cases) {
    auto ran = enrich(args);
    EXPECT_EQ(ran.exit_code, 1) << args[0];
    EXPECT_EQ(ran.standard_output, "") << args[0];
    EXPECT_EQ(ran.standard_error, message) << args[0];
  }
}

}  // namespace
}  // namespace torvex
