// The voice and announcement operations through the core's exports, as a
// front end calls them: the options and settings they read, the rows they
// write (read back with sqlite3), and the voice key in the test keyring.
// Headless, with a provider that does not exist, so that a started job
// ends at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core_api/ffi/boundary_calls.h"
#include "core_api/ffi/ffi_test_support.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "ffi_voice/ffi_voice.h"
#include "secret_store/secret_store.h"
#include "secret_store/support/secrets.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "voice/voice_support.h"
#include "voice/wakeword/stand_in_models.h"
#include "wakeword/wakeword.h"

namespace torvex::ffi_voice {
namespace {

namespace fs = std::filesystem;
using namespace ffi::boundary::test_calls;
using ffi::FfiError;
using ffi::FfiErrorKind;
using nlohmann::json;

// One call's answer: "ok", the answer's text, or "[kind] message".
struct Answer {
  bool ok = false;
  std::string text;
};

// The id goes to `job` only when the call succeeds, so after a refusal the caller's variable keeps
// its old value. The status code has to be looked at before the returned id means anything.
Answer announce_call(std::string_view text, std::string_view opts, std::uint64_t* job = nullptr) {
  CoreCallStatus st = fresh_status();
  const std::uint64_t id = torvex_dj_lib_fn_func_ffi_announce(text_arg(text), text_arg(opts), &st);
  if (st.code != 0) return {false, take_error(st).to_string()};
  if (job != nullptr) *job = id;
  return {true, std::to_string(id)};
}

Answer config_set_call(std::string_view config) {
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_voice_config_set(text_arg(config), &st);
  if (st.code != 0) return {false, take_error(st).to_string()};
  return {true, "ok"};
}

Answer set_key_call(std::string_view key) {
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_voice_set_api_key(text_arg(key), &st);
  if (st.code != 0) return {false, take_error(st).to_string()};
  return {true, "ok"};
}

// An id nobody knows is not an error here: the call still succeeds and the answer's phase is
// "unknown". That is why the status code can be expected to be 0 for whatever id a test passes.
json status_call(std::uint64_t job) {
  CoreCallStatus st = fresh_status();
  const std::string text = take_text(torvex_dj_lib_fn_func_ffi_announce_status(job, &st));
  EXPECT_EQ(st.code, 0);
  return json::parse(text);
}

json config_get_call() {
  CoreCallStatus st = fresh_status();
  const std::string text = take_text(torvex_dj_lib_fn_func_ffi_voice_config_get(&st));
  EXPECT_EQ(st.code, 0);
  return json::parse(text);
}

// The job's status once it has ended.
json final_status(std::uint64_t job) {
  // The result of the wait is dropped on purpose of simplicity for callers: if the time runs out,
  // the last status seen is returned and the caller's own comparison fails, showing the phase the
  // job was stuck in. "unknown" is not among the ended phases, so a wrong id waits until the
  // limit.
  json s;
  test::wait_until([&] {
    s = status_call(job);
    return s["phase"] == "done" || s["phase"] == "failed" || s["phase"] == "cancelled";
  });
  return s;
}

class VoiceOperations : public ::testing::Test {
 protected:
  // The data folder must be initialised before the provider row is stored in its library. The
  // provider "sapi" is accepted when a job starts and refused only when the job runs, so jobs here
  // fail without making a sound.
  void SetUp() override {
    ASSERT_TRUE(ffi::initialize(dir_.path().string()));
    ASSERT_TRUE(test::library_with(dir_.path(), {{"voice.provider", "sapi"}}));
  }
  std::string row(const std::string& key) const {
    return ffi::test_support::settings_row(dir_ / "music_library.db", key);
  }
  // The order is provider, endpoint, voice, speed, model. The expected rows in the settings table
  // below are written in the same order, so the two must change together.
  std::vector<std::string> voice_rows() const {
    return {row("voice.provider"), row("voice.endpoint"), row("voice.voice"), row("voice.speed"), row("voice.model")};
  }

  // Members are built before SetUp runs, so the headless setting is in place when the core is
  // initialised. They are destroyed in reverse, so the folder goes before the variable is put
  // back.
  test::ScopedEnv headless_{"TORVEX_HEADLESS", "1"};
  test::TempDir dir_;
};

// This text appears as the error in a job's status, not as the answer to the call that started it.
const std::string kSapi = "unknown voice provider 'sapi' (expected system, openai, or elevenlabs)";

TEST_F(VoiceOperations, AnnouncementOptionsReadAsTheTableSays) {
  // Only the beginning is fixed, since the JSON parser's own words follow it. Cases with this
  // error are compared by their start, the others by their whole text.
  const std::string bad_json = "[invalid_argument] opts must be JSON like {\"duck\":true}: ";
  // The cases pin the order of the checks: voice, then duck, then gain, whatever their order in
  // the text. With gain 9 and duck 1, duck is the one reported. A null or blank voice counts as
  // left out, while a null duck or gain is refused. Unknown names such as "other" are ignored.
  struct Case {
    std::string opts;
    std::string error;  // empty: accepted
    // The fields are voice, gain and duck in that order. Cases that leave this out expect the
    // defaults, so {"gain": 1} also shows that a gain of 1 equals the default.
    announce::AnnounceOpts read{};
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"{}", ""},
      {R"({"gain": 1})", ""},
      {R"({"gain": 0})", "", {std::nullopt, 0.0f, true}},
      {R"({"voice": "  nova ", "duck": false, "gain": 0.25, "other": [1]})", "", {"nova", 0.25f, false}},
      {R"({"voice": null})", ""},
      {R"({"voice": "   "})", ""},
      {R"({"voice": 7})", "[invalid_argument] voice must be a string"},
      {R"({"voice": 7, "gain": 9})", "[invalid_argument] voice must be a string"},
      {R"({"gain": 9, "duck": 1})", "[invalid_argument] duck must be a boolean"},
      {R"({"duck": null})", "[invalid_argument] duck must be a boolean"},
      {R"({"duck": "no"})", "[invalid_argument] duck must be a boolean"},
      {R"({"gain": 1.5})", "[invalid_argument] gain must be 0.0-1.0 (got 1.5)"},
      {R"({"gain": -0.5})", "[invalid_argument] gain must be 0.0-1.0 (got -0.5)"},
      {R"({"gain": 2})", "[invalid_argument] gain must be 0.0-1.0 (got 2)"},
      {R"({"gain": "0.5"})", "[invalid_argument] gain must be a number"},
      {R"({"gain": null})", "[invalid_argument] gain must be a number"},
      {"[1]", "[invalid_argument] opts must be a JSON object"},
      {"7", "[invalid_argument] opts must be a JSON object"},
      {"{duck: true}", bad_json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    std::uint64_t job = 0;
    const Answer answer = announce_call("Up next", c.opts, &job);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok) << answer.text;
      // Good options still end in the provider's error, which shows that the call got past the
      // options and ran a job. The status does not tell what was read from them, hence the direct
      // call to the parser that follows.
      EXPECT_EQ(final_status(job)["error"], kSapi);
      auto read = parse_announce_opts(c.opts);
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, c.read);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.text.starts_with(c.error)) << answer.text;
      // Without this second comparison, extra words after a fixed message would pass the prefix
      // check above.
      if (c.error != bad_json) {
        EXPECT_EQ(answer.text, c.error);
      }
    }
  }
}

TEST_F(VoiceOperations, JobsAreStartedFollowedAndCancelledByTheirIds) {
  // Text of blanks alone is refused before any job exists, and the voice test refuses empty text
  // in the same words. A refused start returns 0, the id that the cancel loop below expects to be
  // unknown.
  EXPECT_EQ(announce_call("   ", "").text, "[state_unavailable] announcement text must not be empty");
  CoreCallStatus st = fresh_status();
  EXPECT_EQ(torvex_dj_lib_fn_func_ffi_voice_test(text_arg(""), &st), 0u);
  EXPECT_EQ(take_error(st).to_string(), "[state_unavailable] announcement text must not be empty");

  st = fresh_status();
  const std::uint64_t job = torvex_dj_lib_fn_func_ffi_voice_test(text_arg("Testing the voice"), &st);
  ASSERT_EQ(st.code, 0);
  EXPECT_EQ(final_status(job), json({{"error", kSapi}, {"job", job}, {"phase", "failed"}, {"slot", nullptr}}));
  // Asking after an unknown id gives an answer with no error, whereas cancelling the same id, just
  // below, is refused.
  EXPECT_EQ(status_call(999), json({{"error", nullptr}, {"job", 999}, {"phase", "unknown"}, {"slot", nullptr}}));

  for (const std::uint64_t unknown : {std::uint64_t{0}, std::uint64_t{999}}) {
    st = fresh_status();
    torvex_dj_lib_fn_func_ffi_announce_cancel(unknown, &st);
    EXPECT_EQ(take_error(st).to_string(), "[invalid_argument] unknown announce job id " + std::to_string(unknown));
  }
  // A job that has ended may be cancelled, and stays as it ended.
  st = fresh_status();
  torvex_dj_lib_fn_func_ffi_announce_cancel(job, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(status_call(job)["phase"], "failed");
}

TEST_F(VoiceOperations, TheSettingsAreCheckedThenAllFiveRowsWritten) {
  const std::vector<std::string> defaults{"system", "", "", "1", ""};
  // Speed is held between 0.5 and 2, so 5 is stored as "2" and 0.1 as "0.5". 1e39 is beyond a
  // float's range and gives the default 1, not the upper limit. A provider or voice of the wrong
  // type falls back to its default, but a speed given as text is refused. JSON that is no object,
  // such as 42, counts as empty settings, while empty text is an error. Provider names are trimmed
  // and lowercased; the endpoint's scheme must be in lower case.
  struct Case {
    std::string config;
    std::vector<std::string> rows;  // empty: refused with `error`, nothing written
    std::string error = {};
  } cases[] = {
      {"{}", defaults},
      {R"({"provider": " ElevenLabs ", "endpoint": " https://api.example/ ", "voice": " v ", "model": " m ",
          "speed": 1.25})",
       {"elevenlabs", "https://api.example/", "v", "1.25", "m"}},
      {R"({"provider": "OPENAI", "endpoint": "http://127.0.0.1:8880/v1", "speed": 0.75})",
       {"openai", "http://127.0.0.1:8880/v1", "", "0.75", ""}},
      {R"({"provider": 7, "voice": 3, "endpoint": "   "})", defaults},
      {R"({"speed": 5})", {"system", "", "", "2", ""}},
      {R"({"speed": 0.1})", {"system", "", "", "0.5", ""}},
      {R"({"speed": 1e39})", defaults},
      {R"({"speed": null})", defaults},
      {"[1, 2]", defaults},
      {"42", defaults},
      {R"({"provider": "say"})", {}, "[invalid_argument] provider must be 'system', 'openai', or 'elevenlabs'"},
      {R"({"endpoint": "ftp://files.example"})", {}, "[invalid_argument] endpoint must be an http(s) URL (or empty)"},
      {R"({"endpoint": "HTTPS://api.example"})", {}, "[invalid_argument] endpoint must be an http(s) URL (or empty)"},
      {R"({"speed": "fast"})", {}, "[invalid_argument] speed must be a number"},
      {R"({"provider": "say", "speed": "fast"})", {}, "[invalid_argument] provider must be 'system', 'openai', or 'elevenlabs'"},
      {"", {}, "[invalid_argument] config must be a JSON object: "},
      {"{provider}", {}, "[invalid_argument] config must be a JSON object: "},
  };
  // Each value differs from its default, so a row that was wrongly left alone, or wrongly reset by
  // a refused call, shows up.
  const std::vector<std::string> marked{"openai", "https://marked.example", "marked", "1.5", "marked"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // The marked rows are written again before each case, so no case can pass on what an earlier
    // one left behind.
    ASSERT_TRUE(config_set_call(R"({"provider": "openai", "endpoint": "https://marked.example", "voice": "marked",
                                    "model": "marked", "speed": 1.5})")
                    .ok);
    ASSERT_EQ(voice_rows(), marked);
    const Answer answer = config_set_call(c.config);
    if (c.rows.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.text.starts_with(c.error)) << answer.text;
      // A refusal must leave all five rows as they were, even when the settings before the faulty
      // one were good.
      EXPECT_EQ(voice_rows(), marked);
    } else {
      EXPECT_TRUE(answer.ok) << answer.text;
      EXPECT_EQ(voice_rows(), c.rows);
    }
  }
  // What was written is what the settings answer reads.
  ASSERT_TRUE(config_set_call(R"({"provider": "openai", "endpoint": " http://127.0.0.1:8880 ", "speed": 1.1})").ok);
  const json config = config_get_call();
  EXPECT_EQ(config["provider"], "openai");
  EXPECT_EQ(config["endpoint"], "http://127.0.0.1:8880");
  // The speed passes through a float. 1.1f widened to double is about 1.10000002, so comparing
  // with the plain double 1.1 would fail.
  EXPECT_EQ(config["speed"], static_cast<double>(1.1f));
}

TEST_F(VoiceOperations, TheSettingsAnswerCarriesTheDuckLevelTheAnnouncerUses) {
  EXPECT_EQ(config_get_call()["duck_level"], static_cast<double>(0.2f)) << "the default";
  auto db = ffi::database();
  ASSERT_TRUE(db);
  // A level above 1 is brought down to 1, and text that is no number gives the default 0.2.
  for (const auto& [text, level] : {std::pair{"0.35", 0.35f}, std::pair{"2", 1.0f}, std::pair{"loud", 0.2f}}) {
    ASSERT_TRUE(db->set_setting("announce.duck_level", text));
    EXPECT_EQ(config_get_call()["duck_level"], static_cast<double>(level)) << text;
    // Both readers are checked on the same row, so the level a front end shows cannot drift from
    // the one used for ducking.
    EXPECT_EQ(announce::stored_duck_level(), level) << text;
  }
}

TEST_F(VoiceOperations, TheSettingsAnswerTellsWhetherAKeyIsStoredButNeverTheKey) {
  // This test stores and removes the voice key itself, so it must stop here unless the session's
  // keyring is the test one. Otherwise it would wipe the key of whoever runs it.
  ASSERT_TRUE(test::keyring::is_test_session());
  const std::string key = test::unique_marker("voice-key");
  ASSERT_TRUE(set_key_call("").ok);

  // Everything the process writes to standard error meanwhile goes to a file.
  const fs::path err_file = dir_ / "stderr.txt";
  // Text still buffered belongs to the old standard error, so it is flushed before the descriptor
  // is switched. The second flush, before the restore, sends the captured text to the file in the
  // same way.
  fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);

  // Answers are gathered now and judged after standard error is restored. A fatal assertion in
  // between would leave the test with the descriptor still pointing at the file and its message
  // hidden there.
  std::vector<std::string> answers;
  const Answer stored = set_key_call("  " + key + "\t");
  answers.push_back(config_get_call().dump());
  const json with_key = json::parse(answers.back());
  answers.push_back(stored.text);
  std::uint64_t job = 0;
  answers.push_back(announce_call("With a key", "", &job).text);
  answers.push_back(final_status(job).dump());
  // A key of blanks alone clears the stored one, just as an empty key does.
  const Answer cleared = set_key_call("   ");
  answers.push_back(config_get_call().dump());
  const json without_key = json::parse(answers.back());

  fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  EXPECT_TRUE(stored.ok) << stored.text;
  EXPECT_TRUE(cleared.ok) << cleared.text;
  EXPECT_EQ(with_key["key_present"], true);
  EXPECT_EQ(without_key["key_present"], false);
  EXPECT_TRUE(test::secret_is(secret_store::get_password(secret_store::kVoiceApiKey), std::nullopt));
  // The marker is searched for without the blanks it was sent with, so a trimmed copy would be
  // found too.
  for (const std::string& answer : answers) EXPECT_EQ(answer.find(key), std::string::npos);
  EXPECT_EQ(test::read_file(err_file).find(key), std::string::npos);
  EXPECT_TRUE(test::files_containing(dir_.path(), key).empty());

  // The same eight names must appear with and without a key. They come out in alphabetical order
  // because nlohmann's default object is a sorted map.
  for (const json* config : {&with_key, &without_key}) {
    std::vector<std::string> keys;
    for (const auto& [name, value] : config->items()) keys.push_back(name);
    EXPECT_EQ(keys, (std::vector<std::string>{"duck_level", "endpoint", "key_present", "model", "provider", "speed",
                                              "voice", "wake"}));
  }
}

TEST_F(VoiceOperations, TheKeyIsTrimmedOnTheWayInAndAKeychainFailureIsReported) {
  ASSERT_TRUE(test::keyring::is_test_session());
  ASSERT_TRUE(set_key_call(" \n sk-trimmed \t").ok);
  EXPECT_TRUE(test::secret_is(secret_store::get_password(secret_store::kVoiceApiKey), "sk-trimmed"));
  ASSERT_TRUE(set_key_call("").ok);
  EXPECT_TRUE(test::secret_is(secret_store::get_password(secret_store::kVoiceApiKey), std::nullopt));

  // This object is not passed to the calls below; it takes the keyring's place by being in scope.
  // Both of its stores are made to refuse, so neither can make up for the other.
  test::MemorySecrets refusing;
  refusing.shared.fail_writes("the keyring is locked");
  refusing.legacy.fail_writes("the keyring is locked");
  refusing.shared.fail_removes("the keyring is locked");
  refusing.legacy.fail_removes("the keyring is locked");
  const Answer store = set_key_call("sk-new");
  EXPECT_FALSE(store.ok);
  EXPECT_TRUE(store.text.starts_with("[state_unavailable] cannot store voice key in keychain: ")) << store.text;
  EXPECT_NE(store.text.find("the keyring is locked"), std::string::npos) << store.text;
  // A blank key takes the removing path, so the failure speaks of clearing, not storing.
  const Answer clear = set_key_call(" ");
  EXPECT_FALSE(clear.ok);
  EXPECT_TRUE(clear.text.starts_with("[state_unavailable] cannot clear voice key: ")) << clear.text;
}

TEST_F(VoiceOperations, TheWakeWordStateIsThatOfAListenerThatNeverStarted) {
  json wake = config_get_call()["wake"];
  EXPECT_EQ(wake, json({{"device", nullptr},
                        {"enabled", false},
                        {"engine_stt", false},
                        {"error", nullptr},
                        {"fire_seq", 0},
                        {"last_model", nullptr},
                        {"last_score", 0.0},
                        {"last_transcript", nullptr},
                        {"models", {"hey_torvex", "hey_dj", "torvex_mane"}},
                        {"phase", ""},
                        {"running", false},
                        {"suspended", false},
                        {"threshold", 0.8500000238418579},
                        {"transcript_seq", 0}}));
  // Comparing parsed JSON treats 0 and 0.0 as equal, so only the text shows that the score is
  // written as a decimal.
  EXPECT_NE(ffi::to_json_string(wake).find("\"last_score\":0.0"), std::string::npos);

  auto db = ffi::database();
  ASSERT_TRUE(db);
  // Only "true" in lower case switches it on, with blanks around it allowed; "TRUE" and "1" count
  // as off.
  const std::pair<const char*, bool> enabled[] = {{" true ", true}, {"TRUE", false}, {"1", false}, {"false", false}};
  for (const auto& [text, expected] : enabled) {
    ASSERT_TRUE(db->set_setting("wake.enabled", text));
    EXPECT_EQ(wake_state_json()["enabled"], expected) << text;
  }
  // The threshold is held between 0.5 and 0.99, so 0.3 becomes 0.5 and 1.5 becomes 0.99. Text that
  // is no number gives 0.85.
  const std::pair<const char*, float> thresholds[] = {
      {"0.3", 0.5f}, {"1.5", 0.99f}, {" 0.9 ", 0.9f}, {"loud", 0.85f}};
  for (const auto& [text, expected] : thresholds) {
    ASSERT_TRUE(db->set_setting("wake.threshold", text));
    EXPECT_EQ(wake_state_json()["threshold"], static_cast<double>(expected)) << text;
  }
}

// A plain test and not the fixture, whose SetUp would initialise the data folder. A bad provider
// is reported ahead of the missing folder; settings that pass the checks then fail for want of it.
TEST(VoiceOperationsUninitialised, TheSettingsNeedTheDataFolderAfterTheirChecksAndTheReadersStillAnswer) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::ScopedEnv data_home("XDG_DATA_HOME", "/nonexistent/data-home");
  EXPECT_EQ(config_set_call(R"({"provider": "say"})").text,
            "[invalid_argument] provider must be 'system', 'openai', or 'elevenlabs'");
  EXPECT_EQ(config_set_call("{}").text,
            "[not_initialized] call ffi_initialize(data_dir) before using library, settings, or hot-cue operations");
  // Reading without a library falls back to the defaults instead of failing.
  const json config = config_get_call();
  EXPECT_EQ(config["provider"], "system");
  EXPECT_EQ(config["speed"], 1.0);
  EXPECT_EQ(config["wake"]["enabled"], false);
  EXPECT_EQ(config["wake"]["threshold"], 0.8500000238418579);
}

// ---- wake word ----------------------------------------------------------------

std::string wake_state_call() {
  // The raw text is returned, not parsed JSON, because one test compares it character by
  // character.
  CoreCallStatus st = fresh_status();
  const std::string text = take_text(torvex_dj_lib_fn_func_ffi_wakeword_state(&st));
  EXPECT_EQ(st.code, 0);
  return text;
}

// Success means only that a listener was started. A missing microphone shows up later, as the
// error in the state.
Answer wake_start_call() {
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_wakeword_start(&st);
  if (st.code != 0) return {false, take_error(st).to_string()};
  return {true, "ok"};
}

Answer wake_set_enabled_call(bool enabled) {
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_wakeword_set_enabled(enabled, &st);
  if (st.code != 0) return {false, take_error(st).to_string()};
  return {true, "ok"};
}

// For the exports that take nothing but a status and are expected to succeed in whatever state the
// listener is: stop, suspend and resume.
void wake_call(void (*op)(CoreCallStatus*)) {
  CoreCallStatus st = fresh_status();
  op(&st);
  EXPECT_EQ(st.code, 0);
}

// The listener finds no microphone here: no JACK server of that name, no
// PulseAudio server. It starts, loads its models and ends on its own.
// On stand-in models, which load in a moment where the embedded ones take
// seconds under the sanitizers: these tests are about the operations, and
// end when the listener finds no input device.
class WakeOperations : public VoiceOperations {
 protected:
  void SetUp() override {
    VoiceOperations::SetUp();
    wakeword::test_hooks::set_models(models_.bytes());
  }
  void TearDown() override {
    // The listener is stopped before the models are put back, as it may still be loading them. The
    // environment members outlive this call, so it never sees the real audio servers.
    wake_call(torvex_dj_lib_fn_func_ffi_wakeword_stop);
    wakeword::test_hooks::set_models(std::nullopt);
  }
  static bool ended() {
    // The error is the sign of the end, because a listener that finds no device leaves one. A
    // `running` of false would not do, as it is also the state before any start.
    return test::wait_until([] { return wakeword::status().error.has_value(); }, std::chrono::seconds(30));
  }
  test::ScopedEnv no_jack_{"JACK_DEFAULT_SERVER", "torvex-no-such-server"};
  test::ScopedEnv no_pulse_{"PULSE_SERVER", "unix:/nonexistent/pulse"};
  // Keeps a program named in the runner's own environment from turning engine_stt true, which the
  // exact text below expects to be false.
  test::ScopedEnv no_stt_{"TORVEX_STT_CLI", std::nullopt};
  test::StandInModels models_{0.1f};
};

// Unlike a comparison of parsed JSON, this also fixes the order of the names and the way numbers
// are written. The threshold is 0.85 as a float, widened to double.
TEST_F(WakeOperations, AFreshStateIsExactlyThisText) {
  EXPECT_EQ(wake_state_call(),
            "{\"device\":null,\"enabled\":false,\"engine_stt\":false,\"error\":null,\"fire_seq\":0,"
            "\"last_model\":null,\"last_score\":0.0,\"last_transcript\":null,"
            "\"models\":[\"hey_torvex\",\"hey_dj\",\"torvex_mane\"],\"phase\":\"\",\"running\":false,"
            "\"suspended\":false,\"threshold\":0.8500000238418579,\"transcript_seq\":0}");
}

TEST_F(WakeOperations, StartReadsTheStoredThresholdAndKeepsItInRange) {
  auto db = ffi::database();
  ASSERT_TRUE(db);
  const std::pair<const char*, float> cases[] = {
      {"0.3", 0.5f}, {"0.2", 0.5f}, {"1.5", 0.99f}, {" 0.9 ", 0.9f}, {"abc", 0.85f}, {"", 0.85f}};
  for (const auto& [text, expected] : cases) {
    ASSERT_TRUE(db->set_setting("wake.threshold", text));
    const Answer started = wake_start_call();
    ASSERT_TRUE(started.ok) << started.text;
    EXPECT_EQ(wakeword::status().threshold, expected) << text;
    // The error is set by the listener's own thread of work, so it is read only after the end has
    // been seen.
    ASSERT_TRUE(ended());
    EXPECT_EQ(json::parse(wake_state_call())["error"], "no input device available");
    wake_call(torvex_dj_lib_fn_func_ffi_wakeword_stop);
  }
  // The settings are read, never written.
  EXPECT_EQ(row("wake.threshold"), "");
  // Starting directly leaves no enabled row at all; only the set-enabled call stores one. The
  // empty threshold above is the last case's own text, not replaced by the 0.85 that was used.
  EXPECT_EQ(row("wake.enabled"), "<none>");
}

TEST_F(WakeOperations, AStartAfterTheListenerEndedResetsTheStatus) {
  ASSERT_TRUE(wake_start_call().ok);
  ASSERT_TRUE(ended());
  // Suspending a listener that has ended still sets the flag, which gives the next start something
  // to clear.
  wake_call(torvex_dj_lib_fn_func_ffi_wakeword_suspend);
  json state = json::parse(wake_state_call());
  EXPECT_EQ(state["running"], false);
  EXPECT_EQ(state["suspended"], true);
  EXPECT_EQ(state["error"], "no input device available");
  ASSERT_TRUE(wake_start_call().ok);
  state = json::parse(wake_state_call());
  EXPECT_EQ(state["suspended"], false);
  EXPECT_EQ(state["fire_seq"], 0);
  // Either still loading its models (error none) or ended again.
  EXPECT_TRUE(state["error"].is_null() || state["error"] == "no input device available") << state;
}

TEST_F(WakeOperations, StopSuspendAndResumeWithoutAListenerJustSetTheStatus) {
  wake_call(torvex_dj_lib_fn_func_ffi_wakeword_stop);
  json state = json::parse(wake_state_call());
  EXPECT_EQ(state["running"], false);
  EXPECT_EQ(state["suspended"], false);
  EXPECT_EQ(state["device"], nullptr);
  EXPECT_EQ(state["phase"], "");
  wake_call(torvex_dj_lib_fn_func_ffi_wakeword_suspend);
  EXPECT_EQ(json::parse(wake_state_call())["suspended"], true);
  wake_call(torvex_dj_lib_fn_func_ffi_wakeword_resume);
  EXPECT_EQ(json::parse(wake_state_call())["suspended"], false);
  // Suspended once more with no listener, so that the false after the start comes from the start
  // and not from the resume above.
  wake_call(torvex_dj_lib_fn_func_ffi_wakeword_suspend);
  ASSERT_TRUE(wake_start_call().ok);
  EXPECT_EQ(json::parse(wake_state_call())["suspended"], false);
}

TEST_F(WakeOperations, SetEnabledStoresTheSettingThenStartsOrStops) {
  ASSERT_TRUE(wake_set_enabled_call(true).ok);
  EXPECT_EQ(row("wake.enabled"), "true");
  EXPECT_EQ(json::parse(wake_state_call())["enabled"], true);
  // Only a listener leaves this error, so the wait also proves that enabling started one.
  ASSERT_TRUE(ended());
  ASSERT_TRUE(wake_set_enabled_call(false).ok);
  EXPECT_EQ(row("wake.enabled"), "false");
  const json state = json::parse(wake_state_call());
  EXPECT_EQ(state["enabled"], false);
  EXPECT_EQ(state["running"], false);
}

TEST_F(WakeOperations, EngineSttTellsWhetherTheProgramIsFound) {
  test::TempDir bin;
  const fs::path program = bin / "stt";
  test::write_file(program, "#!/bin/sh\necho hi\n");
  // The owner's execute permission is set because a newly written script does not have it.
  fs::permissions(program, fs::perms::owner_all);
  test::ScopedEnv env("TORVEX_STT_CLI", program.string());
  EXPECT_EQ(json::parse(wake_state_call())["engine_stt"], true);
  auto db = ffi::database();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->set_setting("stt.cli_path", program.string()));
  // The variable now names a missing file, so the true that follows can come only from the stored
  // path. Once that path is a folder instead of a program, neither source is left and the answer
  // is false.
  test::ScopedEnv none("TORVEX_STT_CLI", (bin / "missing").string());
  EXPECT_EQ(json::parse(wake_state_call())["engine_stt"], true);
  ASSERT_TRUE(db->set_setting("stt.cli_path", bin.path().string()));
  EXPECT_EQ(json::parse(wake_state_call())["engine_stt"], false);
}

TEST(WakeOperationsUninitialised, SetEnabledNeedsTheDataFolder) {
  test::ScopedEnv data_home("XDG_DATA_HOME", "/nonexistent/data-home");
  // The setting cannot be stored, so the call fails and no listener is started: the state still
  // reads as not running and not enabled.
  EXPECT_EQ(wake_set_enabled_call(true).text,
            "[not_initialized] call ffi_initialize(data_dir) before using library, settings, or hot-cue operations");
  EXPECT_EQ(json::parse(wake_state_call())["running"], false);
  EXPECT_EQ(json::parse(wake_state_call())["enabled"], false);
}

}  // namespace
}  // namespace torvex::ffi_voice
