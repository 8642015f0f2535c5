// torvex-webshell --ipc stdio end to end: calls and answers by id, event
// lines, bad lines, and the end of the input letting an open command finish
// before the program exits 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "support/analysable_track.h"
#include "support/build_files.h"
#include "support/library_file.h"
#include "support/midi_controller.h"
#include "support/piped_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace torvex::webshell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// The program on a pipe, in its data home and headless: its input written
// line by line, its output lines read as JSON as they come. Killed by its
// id if still running at the end.
class ShellPipe {
 public:
  explicit ShellPipe(const fs::path& home)
      : program_(test::build_file(TORVEX_WEBSHELL), {"--ipc", "stdio"},
                 {"XDG_DATA_HOME=" + home.string(), "TORVEX_HEADLESS=1"}, home / "stderr.txt") {}

  void send(const std::string& line) { ASSERT_TRUE(program_.send(line)); }
  void close_input() { program_.close_input(); }

  // The first output line that `match` accepts, once it came.
  std::optional<json> wait_for(const std::function<bool(const json&)>& match,
                               std::chrono::milliseconds timeout = 60s) {
    const auto line = program_.wait_line([&](const std::string& l) { return match(parsed(l)); }, timeout);
    if (!line) return std::nullopt;
    return parsed(*line);
  }
  std::optional<json> answer(const json& id) {
    return wait_for([&](const json& l) { return l.contains("id") && l["id"] == id; });
  }

  // The exit status once the program ended.
  std::optional<int> exit_status(std::chrono::milliseconds timeout = 60s) {
    const auto status = program_.wait_exit(timeout);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  std::vector<json> lines() {
    std::vector<json> parsed;
    for (const auto& l : program_.lines()) parsed.push_back(json::parse(l, nullptr, false));
    return parsed;
  }

 private:
  // Each line parsed once: a wait looks at every line so far each time one
  // comes, and the meter sends many.
  const json& parsed(const std::string& line) {
    auto it = parsed_.find(line);
    if (it == parsed_.end()) it = parsed_.emplace(line, json::parse(line, nullptr, false)).first;
    return it->second;
  }

  test::PipedProgram program_;
  std::unordered_map<std::string, json> parsed_;  // used by the waiting thread only
};

bool is_event(const json& line, const std::string& name) { return line.contains("event") && line["event"] == name; }

// The set-up has made the mixer once the meter sends.
std::chrono::milliseconds setup_bound() { return test::jack_port_bound() + 30s; }

class StdioShell : public ::testing::Test {
 protected:
  test::TempDir home_;
};

TEST_F(StdioShell, CallsAnswerByIdAndEventsAndBadLinesHaveLinesOfTheirOwn) {
  ShellPipe shell(home_.path());
  const auto update = shell.wait_for([](const json& l) { return is_event(l, "vu-meter-update"); }, setup_bound());
  ASSERT_TRUE(update) << "no meter event";
  EXPECT_EQ(update->size(), 2u) << update->dump();
  EXPECT_EQ((*update)["payload"]["master_level"], 0.0);
  EXPECT_TRUE((*update)["payload"].contains("timestamp"));

  // Asynchronous calls run side by side: the first read is answered before
  // the write goes, or it may already see the written volume.
  shell.send(R"({"id":1,"cmd":"get_mixer_state"})");
  const auto first = shell.answer(1);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["ok"], true) << first->dump();
  EXPECT_EQ((*first)["value"]["master_volume"], 0.85);
  EXPECT_EQ((*first)["value"]["crossfader_curve"], "smooth");

  shell.send(R"({"id":"two","cmd":"set_master_volume","args":{"volume":0.5}})");
  shell.send(R"({"id":3,"cmd":"set_deck_rate","args":{"deck":"a"}})");
  shell.send(R"({"id":4,"cmd":"play_deckx","args":{}})");
  shell.send(R"({"id":5,"cmd":"get_setting","bytes":"QUJD"})");
  shell.send("this is not JSON");
  shell.send(R"({"cmd":"get_setting","args":{"key":"k"}})");
  shell.send(R"({"id":6,"cmd":"get_setting","bytes":"not base64"})");
  shell.send("");

  const auto two = shell.answer("two");
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)["ok"], true) << two->dump();
  // The read goes once the write answered.
  shell.send(R"({"id":7,"cmd":"get_mixer_state","args":{"app":"ignored"}})");
  const auto seventh = shell.answer(7);
  ASSERT_TRUE(seventh);
  EXPECT_EQ((*seventh)["value"]["master_volume"], 0.5) << "the calls act on one shell";

  EXPECT_EQ(*shell.answer(3), json::parse(R"({"id":3,"ok":false,"error":"invalid args `rate` for command )"
                                          R"(`set_deck_rate`: command set_deck_rate missing required key rate"})"));
  EXPECT_EQ(*shell.answer(4), json::parse(R"({"id":4,"ok":false,"error":"Command play_deckx not found"})"));
  EXPECT_EQ((*shell.answer(5))["error"],
            "invalid args `key` for command `get_setting`: command get_setting expected a value for key key but "
            "the IPC call used a bytes payload");
  EXPECT_EQ(*shell.answer(6), json::parse(R"({"id":6,"ok":false,"error":"bad request: `bytes` is not Base64 text"})"));

  // What a command prints on its way (an import names each file) stays off
  // the protocol's lines.
  const fs::path track = home_.path() / "imported.wav";
  test::write_analysable_track(track, 120.0, 2.0);
  shell.send(json{{"id", 8}, {"cmd", "import_files"}, {"args", {{"paths", {track.string()}}}}}.dump());
  const auto imported = shell.answer(8);
  ASSERT_TRUE(imported);
  EXPECT_EQ((*imported)["ok"], true) << imported->dump();

  shell.close_input();
  EXPECT_EQ(shell.exit_status(), 0);
  std::vector<std::string> bad;
  for (const auto& l : shell.lines()) {
    ASSERT_FALSE(l.is_discarded()) << "every output line is JSON";
    if (l.contains("id") && l["id"].is_null()) bad.push_back(l["error"].get<std::string>());
  }
  ASSERT_EQ(bad.size(), 2u) << "one answer per bad line, none for the blank one";
  EXPECT_TRUE(bad[0].starts_with("bad request: ")) << bad[0];
  EXPECT_EQ(bad[1], "bad request: missing key `id`");

  // The library the shell made and imported into is whole in its file once
  // the shell has exited: its connections closed on the way out.
  const fs::path library = home_.path() / "app.torvex.dj" / "music_library.db";
  const auto alone = test::counts_in_file_alone(library);
  EXPECT_EQ(alone.tracks, 1) << alone.error;
  EXPECT_FALSE(fs::exists(library.string() + "-wal"));
}

TEST_F(StdioShell, TheEndOfTheInputLetsAnOpenCommandFinish) {
  {
    const fs::path data = home_.path() / "app.torvex.dj";
    fs::create_directories(data);
    auto db = database::Database::open(data / "music_library.db");
    ASSERT_TRUE(db);
    for (const char* name : {"a", "b", "c"}) {
      const fs::path file = home_.path() / (std::string(name) + ".wav");
      test::write_analysable_track(file, 120.0, 6.0);
      ASSERT_NE(test::add_track(*db, file, name, name), 0);
    }
  }
  ShellPipe shell(home_.path());
  ASSERT_TRUE(shell.wait_for([](const json& l) { return is_event(l, "vu-meter-update"); }, setup_bound()));
  shell.send(R"({"id":"slow","cmd":"analyze_library","args":{}})");
  shell.close_input();
  EXPECT_EQ(shell.exit_status(), 0);

  const auto lines = shell.lines();
  std::vector<json> progress;
  std::optional<json> answer;
  for (const auto& l : lines) {
    if (is_event(l, "analysis:progress") && !answer) progress.push_back(l["payload"]);
    if (l.contains("id") && l["id"] == "slow") answer = l;
  }
  ASSERT_TRUE(answer) << "the open command answered before the exit";
  EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  EXPECT_EQ((*answer)["value"]["completed_count"], 3);
  ASSERT_EQ(progress.size(), 4u) << "its events came before its answer";
  EXPECT_EQ(progress.back()["status"], "completed");

  // The program closed the library on its way out: the file alone holds
  // the tracks and what the analysis stored, nothing is left in a log.
  const fs::path library = home_.path() / "app.torvex.dj" / "music_library.db";
  const auto alone = test::counts_in_file_alone(library);
  EXPECT_EQ(alone.tracks, 3) << alone.error;
  EXPECT_EQ(alone.analysed, 3) << alone.error;
  EXPECT_FALSE(fs::exists(library.string() + "-wal"));
}

TEST_F(StdioShell, AWrongCommandLinePrintsTheUsageAndExits2) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--ipc", "tcp"}, {"--ipc"}}) {
    const auto exit = test::run_program(test::build_file(TORVEX_WEBSHELL), args);
    EXPECT_EQ(exit.exit_code, 2) << exit.describe();
    EXPECT_TRUE(exit.standard_error.starts_with("usage: torvex-webshell --ipc stdio\n")) << exit.standard_error;
  }
}

}  // namespace
}  // namespace torvex::webshell
