// Arguments as the routes read them: keys in declared order, the kinds'
// accepted and refused JSON values, the rejection frames, bytes payloads,
// ignored members and missing states. The synchronous commands are called
// through the handler on a headless shell; the kinds of commands whose
// bodies need a running shell are read with the reader itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/test_shell.h"
#include "webshell/arg_reader.h"
#include "webshell/webshell/handler_calls.h"

namespace torvex::webshell {
namespace {

// One row of the table below. The command and its JSON text are passed on unchanged, and a
// rejection is compared as a whole string, so the frame and the cause are both pinned down to
// their wording.
struct Case {
  std::string command;
  std::string args;
  // The rejection expected; empty: the arguments are accepted and the body
  // runs (its own answer, whatever it is, is no argument rejection).
  std::string rejection;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. A failing row is then shown by its command and arguments.
void PrintTo(const Case& c, std::ostream* os) { *os << c.command << " " << c.args; }

// Empty fixture that only binds the suite to Case. Every row builds its own shell in the test
// body, so what one row writes is not seen by the next.
class HandlerArgs : public ::testing::TestWithParam<Case> {};

TEST_P(HandlerArgs, ReadInDeclaredOrderWithTheKindsRules) {
  // Declared ahead of the shell: the variable is in place while the shell is built and, as locals
  // are destroyed in reverse order, still there while it is torn down.
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  test::TestShell shell;
  HandlerCalls calls(shell);
  const Case& c = GetParam();
  // The answer has two layers: the outer optional tells whether the handler took the command, the
  // inner one holds either a value or an error text. The outer layer is asserted first because
  // both branches dereference it.
  const auto answer = calls.call(c.command, c.args);
  ASSERT_TRUE(answer.has_value()) << "handled";
  if (c.rejection.empty()) {
    // The body may still refuse an accepted row for reasons of its own; only a text that begins
    // with "invalid args" would come from the reader. rfind with position 0 can match nowhere but
    // at the start, so it returns 0 for that prefix and npos otherwise.
    if (!*answer) {
      EXPECT_NE(answer->error().rfind("invalid args", 0), 0u) << answer->error();
    }
  } else {
    // Has to stop the test on an unexpected value, since error() may be read only from an answer
    // that holds an error.
    ASSERT_FALSE(*answer) << answer->value().dump();
    EXPECT_EQ(answer->error(), c.rejection);
  }
}

// Frame shared by the add_cue_point rows, so that these spell out only the key and the cause.
std::string cue(const std::string& key, const std::string& cause) {
  return "invalid args `" + key + "` for command `add_cue_point`: " + cause;
}

// The rows sit on the edges of the kinds. A whole number out of range is an invalid value (300 for
// u8, 2147483648 for i32), while one written with a fraction is an invalid type, even 5.0 for i64.
// The reverse is allowed: the integer 1 passes as f64. An optional key may be absent or null; a
// required one may not be absent. An enum takes its variant as a text or as an object holding the
// variant with null. The position in the MappingConfig text counts within the value itself: the 7
// is at column 1 there, but at column 11 of the payload.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, HandlerArgs,
    ::testing::Values(
        Case{"set_deck_rate", R"({"deck":"a"})",
             "invalid args `rate` for command `set_deck_rate`: command set_deck_rate missing required key rate"},
        // The first argument that fails ends the reading: "rate" is not looked at.
        Case{"set_deck_rate", R"({"deck":1,"rate":"fast"})",
             "invalid args `deck` for command `set_deck_rate`: invalid type: integer `1`, expected a string"},
        Case{"set_deck_rate", R"({"deck":"a","rate":1})", ""},
        Case{"add_cue_point", R"({"trackId":5.0,"position":1.0,"cueType":"memory"})",
             cue("trackId", "invalid type: floating point `5.0`, expected i64")},
        Case{"add_cue_point", R"({"trackId":5,"position":1.0,"cueType":"memory"})", ""},
        Case{"add_cue_point", R"({"trackId":5,"position":1,"cueType":"hot_cue","hotCueNum":null})", ""},
        Case{"add_cue_point", R"({"trackId":5,"position":1,"cueType":"hot_cue","hotCueNum":300})",
             cue("hotCueNum", "invalid value: integer `300`, expected u8")},
        Case{"add_cue_point", R"({"trackId":5,"position":1,"cueType":"hot_cue","hotCueNum":-1})",
             cue("hotCueNum", "invalid value: integer `-1`, expected u8")},
        Case{"add_cue_point", R"({"trackId":5,"position":1,"cueType":"hot_cue","hotCueNum":2.5})",
             cue("hotCueNum", "invalid type: floating point `2.5`, expected u8")},
        Case{"add_cue_point", R"({"trackId":5,"position":1,"cueType":"MEMORY"})",
             cue("cueType", "unknown variant `MEMORY`, expected one of `hot_cue`, `memory`, `loop_in`, `loop_out`")},
        Case{"add_cue_point", R"({"trackId":5,"position":1,"cueType":{"loop_in":null}})", ""},
        Case{"add_cue_point", R"({"trackId":5,"position":1,"cueType":7})",
             cue("cueType", "invalid type: integer `7`, expected enum CueType")},
        Case{"add_cue_point", R"({"trackId":5,"position":"1","cueType":"memory"})",
             cue("position", "invalid type: string \"1\", expected f64")},
        Case{"add_cue_point", R"({"trackId":9223372036854775808,"position":1,"cueType":"memory"})",
             cue("trackId", "invalid value: integer `9223372036854775808`, expected i64")},
        Case{"reorder_playlist_tracks", R"({"playlistId":1,"trackPositions":[[1,0],[2]]})",
             "invalid args `trackPositions` for command `reorder_playlist_tracks`: invalid length 1, expected a "
             "tuple of size 2"},
        Case{"reorder_playlist_tracks", R"({"playlistId":1,"trackPositions":[[1,2147483648]]})",
             "invalid args `trackPositions` for command `reorder_playlist_tracks`: invalid value: integer "
             "`2147483648`, expected i32"},
        Case{"reorder_playlist_tracks", R"({"playlistId":1,"trackPositions":[[1,0],[2,1]]})", ""},
        Case{"add_tracks_to_playlist", R"({"playlistId":1,"trackIds":[1,"2"]})",
             "invalid args `trackIds` for command `add_tracks_to_playlist`: invalid type: string \"2\", expected i64"},
        Case{"set_cue_output_device", R"({})", ""},
        Case{"set_cue_output_device", R"({"name":null})", ""},
        Case{"set_master_output_device", R"({})",
             "invalid args `name` for command `set_master_output_device`: command set_master_output_device missing "
             "required key name"},
        Case{"load_mapping_config", R"({"deviceId":"d"})",
             "invalid args `dbPath` for command `load_mapping_config`: command load_mapping_config missing required "
             "key dbPath"},
        Case{"save_mapping_config", R"({"config":7})",
             "invalid args `config` for command `save_mapping_config`: invalid type: integer `7`, expected struct "
             "MappingConfig at line 1 column 1"},
        // A payload that is not an object has no members.
        Case{"get_track", R"([1])",
             "invalid args `id` for command `get_track`: command get_track missing required key id"},
        Case{"get_waveform_stats", R"([1])", ""},
        // The application handle is never read from the payload.
        Case{"get_setting", R"({"key":"theme","app":5,"appHandle":null})", ""},
        Case{"supports_tag_writing", R"({"path":"a.mp3","app":"x"})", ""}));

// Writes a setting and reads it back with stray members in both payloads. The round trip shows
// that the real keys are still found among them, and that a path given as app or appHandle does
// not lead the call to another library.
TEST(HandlerArgs, MembersNoArgumentNamesAreIgnoredAndTheHandleIsTheShells) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  test::TestShell shell;
  HandlerCalls calls(shell);
  auto set = calls.call("set_setting", std::string(R"({"app":{"path":"/elsewhere"},"key":"theme","value":"dark","x":1})"));
  // Both layers must hold: handled, and answered with a value. The message tests them again
  // because error() may be read only from an answer that is present and failed.
  ASSERT_TRUE(set && *set) << (set && !*set ? set->error() : "");
  auto got = calls.call("get_setting", std::string(R"({"key":"theme","appHandle":"/elsewhere"})"));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(got->value(), "dark");
  EXPECT_TRUE(std::filesystem::exists(shell.library())) << "the shell's own library was written";
  // A key that was never set is not an error; the command answers JSON null for it.
  auto missing = calls.call("get_setting", std::string(R"({"key":"no such key"})"));
  ASSERT_TRUE(missing && *missing);
  EXPECT_TRUE(missing->value().is_null());
}

// A bytes payload is refused only when a key is looked up in it. Thus set_deck_rate fails at deck,
// its first key, while get_waveform_stats looks up none and answers as usual. Empty text fails at
// the same key but with the ordinary missing-key cause.
TEST(HandlerArgs, ABytesPayloadFailsAtTheFirstKeyAndNeverAtAHandle) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  test::TestShell shell;
  HandlerCalls calls(shell);
  EXPECT_EQ(calls.rejection("set_deck_rate", ""),
            "invalid args `deck` for command `set_deck_rate`: command set_deck_rate missing required key deck")
      << "an empty text is an empty object";
  // These two bytes are no JSON text, yet the rejection is the one for a key and not a parse
  // error.
  auto bytes = calls.call("set_deck_rate", RawBytes{"\x01\x02"});
  ASSERT_TRUE(bytes && !*bytes);
  EXPECT_EQ(bytes->error(),
            "invalid args `deck` for command `set_deck_rate`: command set_deck_rate expected a value for key deck but "
            "the IPC call used a bytes payload");
  auto stats = calls.call("get_waveform_stats", RawBytes{"\x01"});
  ASSERT_TRUE(stats && *stats) << "reads no key: " << (stats && !*stats ? stats->error() : "");
  EXPECT_EQ(stats->value().dump(), "[0,0]");
}

// Kinds of the asynchronous commands, read as their routes read them.
struct ReaderCase {
  // Selects the branch of the test that makes the reads, and appears in the rejection frame. A
  // command without a branch there reads nothing, so a row for a new command needs a branch too.
  std::string command;
  std::string args;
  std::string rejection;  // empty: read
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

// A suite of its own, since a TestWithParam fixture is bound to one parameter type.
class ReaderKinds : public ::testing::TestWithParam<ReaderCase> {};

// Never registered with the shell, so asking for it as a state has to fail.
struct SomeState {};

TEST_P(ReaderKinds, RefuseWhatTheKindRefuses) {
  test::TestShell shell;
  const ReaderCase& c = GetParam();
  // The callback drops the answer: the outcome is taken from the reader, and no command body runs.
  Invocation call(c.command, c.args, "main", [](CommandAnswer) {});
  ArgReader args(shell, call);
  // The values read are dropped, as a failure is kept in the reader and asked for afterwards.
  // Reading may go on after a failure: with trackId 7 the startTime read still follows, and the
  // rejection must still name trackId.
  if (c.command == "set_loop_region") {
    args.get<std::string>("trackId");
    args.get<double>("startTime");
  } else if (c.command == "get_recent_plays") {
    args.get<std::uint64_t>("limit");
  } else if (c.command == "get_top_tracks") {
    // Optional here, unlike the limit of get_recent_plays, so an absent key and a null both read
    // without failure.
    args.get<std::optional<std::uint64_t>>("limit");
  } else if (c.command == "set_auto_loop") {
    args.get<std::uint32_t>("beats");
  } else if (c.command == "set_reverb") {
    args.get<std::optional<float>>("mix");
    args.get<std::optional<float>>("roomSize");
  } else if (c.command == "get_mixer_state") {
    // The state fails first. The next read asks for a key that the row's empty object lacks, and
    // its missing-key cause must not replace the rejection already kept.
    args.state<SomeState>("state");
    args.get<std::string>("never");
  }
  if (c.rejection.empty()) {
    EXPECT_FALSE(args.failed()) << args.rejection();
  } else {
    ASSERT_TRUE(args.failed());
    EXPECT_EQ(args.rejection(), c.rejection);
  }
  // There is no command body to answer the call, so the test answers it once the reader has been
  // checked.
  call.answer(CommandAnswer(nlohmann::ordered_json(nullptr)));
}

// 4294967296 is one more than the largest u32. For u64, -1 is an integer outside the range and so
// an invalid value, while 1.5 is an invalid type. The rejection for a missing state has a frame of
// its own, without the "invalid args" prefix.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ReaderKinds,
    ::testing::Values(
        ReaderCase{"set_loop_region", R"({"trackId":7,"startTime":1})",
                   "invalid args `trackId` for command `set_loop_region`: invalid type: integer `7`, expected a string"},
        ReaderCase{"set_loop_region", R"({"trackId":"7","startTime":1})", ""},
        ReaderCase{"get_recent_plays", R"({"limit":-1})",
                   "invalid args `limit` for command `get_recent_plays`: invalid value: integer `-1`, expected u64"},
        ReaderCase{"get_recent_plays", R"({"limit":1.5})",
                   "invalid args `limit` for command `get_recent_plays`: invalid type: floating point `1.5`, expected "
                   "u64"},
        ReaderCase{"get_top_tracks", R"({})", ""},
        ReaderCase{"get_top_tracks", R"({"limit":null})", ""},
        ReaderCase{"set_auto_loop", R"({"beats":4294967296})",
                   "invalid args `beats` for command `set_auto_loop`: invalid value: integer `4294967296`, expected u32"},
        ReaderCase{"set_reverb", R"({})", ""},
        ReaderCase{"get_mixer_state", R"({})", "state not managed for field `state` on command `get_mixer_state`"}));

}  // namespace
}  // namespace torvex::webshell
