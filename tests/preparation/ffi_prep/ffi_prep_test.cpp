// The preparation operations through the core's C exports, as a front end
// calls them: arguments lowered into buffers, answers and errors lifted back.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "database/database.h"
#include "ffi/boundary.h"
#include "ffi_exports.h"
#include "secret_store/secret_store.h"
#include "support/temp_dir.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex::ffi::boundary {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each call gets its own status starting at code 0, because finish reads the code as the call's
// result and a leftover one would be taken for a failure.
CoreCallStatus fresh() { return CoreCallStatus{0, empty_buffer()}; }

// Hands bytes to the core and gets back a buffer the core allocated. The input is only borrowed
// for the call: text and lowered pass temporaries that are gone by the time the buffer is used.
// Nothing here frees argument buffers; only answers and errors go through take.
CoreBuffer buf(const std::vector<std::uint8_t>& bytes) {
  CoreCallStatus st = fresh();
  return ffi_torvex_dj_lib_buffer_from_bytes(BorrowedBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()},
                                             &st);
}
// Strings cross as their bare bytes, without the encoding that lowered applies to optionals and
// lists.
CoreBuffer text(std::string_view t) { return buf(std::vector<std::uint8_t>(t.begin(), t.end())); }
// Encodes a value with the boundary's own Writer, so the tests send optionals and id lists in the
// form the exports read.
template <class T>
CoreBuffer lowered(const T& v) {
  Writer w;
  w.put(v);
  return buf(w.bytes());
}
// Calling this with {} gives an empty optional, which the tests use for no parent and no colour.
CoreBuffer opt_i64(std::optional<std::int64_t> v) { return lowered(v); }
CoreBuffer ids(const std::vector<std::int64_t>& v) { return lowered(v); }

// Copies the bytes out before giving the buffer back to the core. The buffer is freed here, so it
// must be taken exactly once and not read afterwards.
std::string take(CoreBuffer b) {
  std::string out(reinterpret_cast<const char*>(b.data), static_cast<std::size_t>(b.len));
  CoreCallStatus st = fresh();
  ffi_torvex_dj_lib_buffer_free(b, &st);
  return out;
}

// What one call answered: its text (or number as text), or "[kind] message".
struct Answer {
  bool ok = false;
  std::string text;
};

// Turns a status into an Answer. Code 0 keeps the value, code 1 carries an encoded error that is
// decoded to "[kind] message", and other codes carry plain text that is marked as a panic. The
// error buffer is released on both failure paths.
Answer finish(CoreCallStatus& st, std::string value) {
  if (st.code == 0) return {true, std::move(value)};
  if (st.code == 1) {
    // The message is made into a string of its own first, because take then frees the bytes it is
    // decoded from.
    std::string error = decode_ffi_error(bytes_of(st.error)).to_string();
    (void)take(st.error);
    return {false, std::move(error)};
  }
  return {false, "panic: " + take(st.error)};
}

// Runs an export that returns a buffer. The buffer is taken only at code 0, since after a failure
// the return value carries no answer.
template <class F>
Answer call_text(F&& f) {
  CoreCallStatus st = fresh();
  CoreBuffer out = f(&st);
  return finish(st, st.code == 0 ? take(out) : std::string());
}
// Numbers become text so that ids fit the same Answer; a new job's id 1 arrives as "1". After a
// failure finish drops the converted value and reports the error instead.
template <class F>
Answer call_num(F&& f) {
  CoreCallStatus st = fresh();
  const auto v = f(&st);
  return finish(st, std::to_string(v));
}
template <class F>
Answer call_void(F&& f) {
  CoreCallStatus st = fresh();
  f(&st);
  return finish(st, "");
}

// Joins the exports' common prefix to a name, so OP(ffi_crate_list) becomes
// torvex_dj_lib_fn_func_ffi_crate_list.
#define OP(name) torvex_dj_lib_fn_func_##name

// Builds the same form that decoded errors take in finish, so whole answers can be compared as
// strings.
std::string err(std::string_view kind, std::string_view message) {
  return "[" + std::string(kind) + "] " + std::string(message);
}
const std::string kPrepNotInit =
    err("not_initialized", "call ffi_prep_initialize(data_dir) before using prep operations");

void expect_error(const Answer& a, const std::string& expected, const char* what) {
  EXPECT_FALSE(a.ok) << what;
  EXPECT_EQ(a.text, expected) << what;
}
// For messages whose tail comes from elsewhere, such as the JSON parser's wording. Searching
// backwards from position 0 can only match at the very start, so a result of 0 means the text
// begins with the prefix.
void expect_error_prefix(const Answer& a, const std::string& prefix, const char* what) {
  EXPECT_FALSE(a.ok) << what;
  EXPECT_EQ(a.text.rfind(prefix, 0), 0u) << what << ": " << a.text;
}

TEST(PrepOperations, ArgumentChecksComeBeforeTheMissingPrepFolder) {
  // The engine side alone does not open the preparation side.
  test::TempDir data;
  // From here the engine is initialised and the preparation side is not, so a call that gets past
  // its argument checks answers not_initialized.
  ASSERT_TRUE(call_void([&](CoreCallStatus* s) { OP(ffi_initialize)(text(data.path().string()), s); }).ok);

  struct Case {
    const char* what;
    // The call is stored and run later in the loop, after the engine has been initialised.
    std::function<Answer()> call;
    std::string expected;
    bool prefix = false;
  };
  // Bad arguments must be named even with no folder open, while good ones fall through to
  // kPrepNotInit: the folder list [] is refused as empty, but ["/m"] reaches the missing folder.
  // Job status and cancel answer by id alone, so an unknown id is reported as such.
  const std::vector<Case> cases = {
      {"empty folder list", [] { return call_num([](auto s) { return OP(ffi_prep_import_start)(text("[]"), s); }); },
       err("invalid_argument", "no library folders configured \u2014 add a folder first")},
      {"relative folder",
       [] { return call_num([](auto s) { return OP(ffi_prep_import_start)(text(R"(["/ok","music"])"), s); }); },
       err("invalid_argument", "library folder must be an absolute path: music")},
      {"object", [] { return call_num([](auto s) { return OP(ffi_prep_import_start)(text("{}"), s); }); },
       err("invalid_argument", "folders_json must be a JSON array of paths: "), true},
      {"number in array", [] { return call_num([](auto s) { return OP(ffi_prep_import_start)(text("[1]"), s); }); },
       err("invalid_argument", "folders_json must be a JSON array of paths: "), true},
      {"not JSON", [] { return call_num([](auto s) { return OP(ffi_prep_import_start)(text("[/m"), s); }); },
       err("invalid_argument", "folders_json must be a JSON array of paths: "), true},
      {"good folders", [] { return call_num([](auto s) { return OP(ffi_prep_import_start)(text(R"(["/m"])"), s); }); },
       kPrepNotInit},
      {"analyze", [] { return call_num([](auto s) { return OP(ffi_prep_analyze_start)(1, s); }); }, kPrepNotInit},
      {"scan", [] { return call_num([](auto s) { return OP(ffi_prep_duplicates_scan_start)(s); }); }, kPrepNotInit},
      {"stats", [] { return call_text([](auto s) { return OP(ffi_prep_library_stats)(s); }); }, kPrepNotInit},
      {"key status", [] { return call_text([](auto s) { return OP(ffi_prep_acoustid_key_status)(s); }); },
       kPrepNotInit},
      {"status of 1", [] { return call_text([](auto s) { return OP(ffi_prep_job_status)(1, s); }); },
       err("invalid_argument", "unknown prep job id 1")},
      {"cancel of 0", [] { return call_void([](auto s) { OP(ffi_prep_job_cancel)(0, s); }); },
       err("invalid_argument", "unknown prep job id 0")},
      {"empty key", [] { return call_void([](auto s) { OP(ffi_prep_set_acoustid_key)(text("  \t"), s); }); },
       err("invalid_argument", "cannot store AcoustID key in keychain: AcoustID API key cannot be empty")},
      {"query not JSON",
       [] { return call_text([](auto s) { return OP(ffi_crate_query)(text("{rules"), lowered(std::optional<std::uint32_t>()), s); }); },
       err("invalid_argument", "rules_json must be valid JSON: "), true},
      {"smart create not JSON",
       [] { return call_num([](auto s) { return OP(ffi_crate_create_smart)(text("c"), opt_i64({}), text("["), s); }); },
       err("invalid_argument", "rules_json must be valid JSON: "), true},
      {"query JSON", [] { return call_text([](auto s) { return OP(ffi_crate_query)(text("{}"), lowered(std::optional<std::uint32_t>()), s); }); },
       kPrepNotInit},
      {"blank playlist", [] { return call_num([](auto s) { return OP(ffi_playlist_create)(text("   "), s); }); },
       err("invalid_argument", "playlist name must not be empty")},
      {"empty add", [] { return call_void([](auto s) { OP(ffi_playlist_add_tracks)(1, ids({}), s); }); },
       err("invalid_argument", "track_ids must not be empty")},
      {"crate list", [] { return call_text([](auto s) { return OP(ffi_crate_list)(s); }); }, kPrepNotInit},
      {"crate add (service checks later)",
       [] { return call_void([](auto s) { OP(ffi_crate_add_tracks)(1, ids({}), s); }); }, kPrepNotInit},
  };
  for (const auto& c : cases) {
    const Answer a = c.call();
    if (c.prefix) {
      expect_error_prefix(a, c.expected, c.what);
    } else {
      expect_error(a, c.expected, c.what);
    }
  }
  // Asking for the active job is not an error without a folder; it answers that there is none.
  EXPECT_EQ(call_text([](auto s) { return OP(ffi_prep_active_job)(s); }).text, R"({"job_id":null})");
}

// Opens the preparation side on a fresh folder and keeps a second connection to the same library
// file. Tests use that connection to seed rows the exports offer no call for and to check what the
// exports really stored.
class InitialisedPrep : public testing::Test {
 protected:
  void SetUp() override {
    // The spaces around the path must be trimmed: left in place, the path would no longer start
    // with a slash and would be refused as relative.
    ASSERT_TRUE(call_void([&](CoreCallStatus* s) { OP(ffi_prep_initialize)(text(" " + dir().string() + " "), s); }).ok);
    db_.emplace(database::Database::open(dir() / "music_library.db").value());
  }
  const fs::path& dir() const { return data_.path(); }
  // Inserts a row directly, without an import. No file needs to exist at the path, which is why
  // most tests use made-up ones under /m.
  std::int64_t track(const std::string& path, const std::string& title) {
    return db_->insert_track(test::minimal_track(path, title)).value();
  }
  test::TempDir data_;  // one test per process, as the prep folder is once per process
  // Empty until SetUp has initialised the folder. It is declared after data_ and so destroyed
  // first, closing the connection before the folder's owner goes away.
  std::optional<database::Database> db_;
};

TEST_F(InitialisedPrep, InitialisingAgainWithTheSameFolderIsHarmlessAndAnotherIsRefused) {
  // A trailing slash names the same folder, so the comparison cannot be on the raw text.
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_prep_initialize)(text(dir().string() + "/"), s); }).ok);
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_prep_initialize)(text(dir().string()), s); }).ok);
  test::TempDir other;
  const Answer a = call_void([&](auto s) { OP(ffi_prep_initialize)(text(other.path().string()), s); });
  expect_error_prefix(a, err("already_initialized", "already initialized with " + dir().string()), "other");
  // A relative path is refused as an argument even though a folder is already open, so the
  // argument check comes before the already_initialized one.
  EXPECT_EQ(call_void([](auto s) { OP(ffi_prep_initialize)(text("relative"), s); }).text,
            err("invalid_argument", "data_dir must be an absolute path"));
}

TEST_F(InitialisedPrep, CratesTagsAndColoursGoThroughTheOrganisationServices) {
  const auto a = track("/m/a.mp3", "Alpha");
  const auto b = track("/m/b.mp3", "Beta");
  const Answer made = call_num([](auto s) { return OP(ffi_crate_create)(text("Warmup"), opt_i64({}), s); });
  ASSERT_TRUE(made.ok) << made.text;
  const std::int64_t crate = std::stoll(made.text);
  // A manual crate has no rules, and the answer is the JSON text null rather than an error.
  EXPECT_EQ(call_text([&](auto s) { return OP(ffi_crate_rules)(crate, s); }).text, "null");
  expect_error(call_void([&](auto s) { OP(ffi_crate_set_rules)(crate, text(R"({"all":[]})"), s); }),
               err("invalid_argument", "this is a manual crate; rules only apply to smart crates (create one with rules)"),
               "rules on manual");
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_crate_add_tracks)(crate, ids({b, a}), s); }).ok);
  // The wording trackIds comes from the service behind the call, unlike the track_ids message of
  // the playlist export, which is checked before the folder is needed.
  expect_error(call_void([&](auto s) { OP(ffi_crate_add_tracks)(crate, ids({}), s); }),
               err("invalid_argument", "trackIds must not be empty"), "empty crate add");
  // The tracks went in as b, a, so finding a first below shows that the new order was stored.
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_crate_reorder)(crate, ids({a, b}), s); }).ok);
  const json tracks = json::parse(call_text([&](auto s) { return OP(ffi_crate_tracks)(crate, 0, s); }).text);
  EXPECT_EQ(tracks["tracks"][0]["id"], a);
  // Colours run from 1 to 7. The crate is tried just above the range with 8 and the track further
  // down just below it with 0; an empty optional clears the colour.
  expect_error(call_void([&](auto s) { OP(ffi_crate_set_color)(crate, opt_i64(8), s); }),
               err("invalid_argument", "color must be 1-7 (got 8)"), "colour range");
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_crate_set_color)(crate, opt_i64(3), s); }).ok);
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_crate_set_color)(crate, opt_i64({}), s); }).ok);
  const Answer child = call_num([&](auto s) { return OP(ffi_crate_create)(text("Deep"), opt_i64(crate), s); });
  ASSERT_TRUE(child.ok);
  // Deep sits under Warmup, so moving Warmup into Deep would make each the ancestor of the other
  // and cut both off from the top level.
  expect_error(call_void([&](auto s) { OP(ffi_crate_move)(crate, opt_i64(std::stoll(child.text)), s); }),
               err("invalid_argument", "cannot move a crate into itself or its descendants"), "loop");
  // An empty parent moves the crate to the top level.
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_crate_move)(std::stoll(child.text), opt_i64({}), s); }).ok);

  const std::string rules = R"({"type":"condition","field":"title","operator":"contains","value":"Al"})";
  const Answer smart =
      call_num([&](auto s) { return OP(ffi_crate_create_smart)(text("Smart"), opt_i64({}), text(rules), s); });
  ASSERT_TRUE(smart.ok) << smart.text;
  const std::string stored = call_text([&](auto s) { return OP(ffi_crate_rules)(std::stoll(smart.text), s); }).text;
  // The rules must be answered exactly as the row holds them, so the comparison is between texts
  // and not parsed values.
  EXPECT_EQ(db_->get_crate(std::stoll(smart.text))->rules_json, std::optional<std::string>(stored));
  expect_error_prefix(call_text([](auto s) { return OP(ffi_crate_rules)(4242, s); }),
                      err("invalid_argument", "crate 4242 not found: Query returned no rows"), "missing crate");
  const json list = json::parse(call_text([](auto s) { return OP(ffi_crate_list)(s); }).text);
  // The three are Warmup, Deep and Smart: manual and smart crates share one list, and Deep still
  // counts after its move.
  EXPECT_EQ(list["count"], 3);

  // The tag is trimmed and lower-cased on the way in, so " House " is answered as "house".
  const json tagged = json::parse(call_text([&](auto s) { return OP(ffi_track_tag)(a, text(" House "), 1, s); }).text);
  // Doubled braces are fmt's escape for a literal brace. For track 1 the text becomes
  // {"tags":["house"],"track_id":1}, and parsing both sides leaves key order out of the
  // comparison.
  EXPECT_EQ(tagged, json::parse(fmt::format(R"({{"tags":["house"],"track_id":{}}})", a)));
  EXPECT_EQ(call_text([&](auto s) { return OP(ffi_track_tags)(b, s); }).text,
            fmt::format(R"({{"tags":[],"track_id":{}}})", b));
  const json tags = json::parse(call_text([](auto s) { return OP(ffi_tag_list)(s); }).text);
  // This has to stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(tags["count"], 1);
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_tag_delete)(tags["tags"][0]["id"].get<std::int64_t>(), s); }).ok);
  expect_error(call_void([](auto s) { OP(ffi_tag_delete)(999, s); }),
               err("invalid_argument", "cannot delete tag 999: Query returned no rows"), "missing tag");
  expect_error(call_void([&](auto s) { OP(ffi_track_set_color)(a, opt_i64(0), s); }),
               err("invalid_argument", "color must be 1-7 (got 0)"), "track colour");
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_track_set_color)(a, opt_i64(2), s); }).ok);
  EXPECT_EQ(db_->get_track(a)->color_label, std::optional<std::int64_t>(2));
}

TEST_F(InitialisedPrep, PlaylistEditsRefuseSmartPlaylistsAndMissingOnes) {
  const auto a = track("/m/a.mp3", "Alpha");
  const auto b = track("/m/b.mp3", "Beta");
  EXPECT_EQ(call_text([](auto s) { return OP(ffi_playlist_list)(s); }).text, R"({"count":0,"playlists":[]})");
  const Answer made = call_num([](auto s) { return OP(ffi_playlist_create)(text("  Friday  "), s); });
  ASSERT_TRUE(made.ok);
  const std::int64_t p = std::stoll(made.text);
  EXPECT_EQ(db_->get_playlist(p)->name, "Friday");
  // Track a is passed twice but stored once: the reorder error below reports 2 tracks.
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_playlist_add_tracks)(p, ids({a, b, a}), s); }).ok);
  // Two ids match the playlist's length, yet a is repeated and b is left out. Comparing counts
  // alone would accept this and lose b's place.
  expect_error(call_void([&](auto s) { OP(ffi_playlist_reorder)(p, ids({a, a}), s); }),
               err("invalid_argument",
                   "reorder must pass the playlist's full track set exactly once (playlist has 2 tracks, got 2)"),
               "reorder");
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_playlist_reorder)(p, ids({b, a}), s); }).ok);
  const json listed = json::parse(call_text([&](auto s) { return OP(ffi_playlist_tracks)(p, s); }).text);
  EXPECT_EQ(listed["count"], 2);
  EXPECT_EQ(listed["tracks"][0]["id"], b);
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_playlist_rename)(p, text(" Saturday "), s); }).ok);

  // The smart playlist is made through the database, as the create call used above takes only a
  // name.
  const auto smart = db_->create_smart_playlist("Auto", R"({"bpm_min":120})").value();
  const std::string read_only =
      err("invalid_argument", "smart playlists are rule-driven and read-only here (v2 editor is a later chapter)");
  expect_error(call_void([&](auto s) { OP(ffi_playlist_add_tracks)(smart, ids({a}), s); }), read_only, "add");
  expect_error(call_void([&](auto s) { OP(ffi_playlist_rename)(smart, text("x"), s); }), read_only, "rename");
  // The empty list would be a bad argument as well, but the answer is about the playlist being
  // read-only. Reading a smart playlist's tracks stays allowed.
  expect_error(call_void([&](auto s) { OP(ffi_playlist_reorder)(smart, ids({}), s); }), read_only, "reorder");
  expect_error(call_void([&](auto s) { OP(ffi_playlist_delete)(smart, s); }), read_only, "delete");
  EXPECT_TRUE(call_text([&](auto s) { return OP(ffi_playlist_tracks)(smart, s); }).ok);
  expect_error(call_void([](auto s) { OP(ffi_playlist_remove_tracks)(777, ids({1}), s); }),
               err("invalid_argument", "playlist 777 not found: Query returned no rows"), "missing");

  const json all = json::parse(call_text([](auto s) { return OP(ffi_playlist_list)(s); }).text);
  EXPECT_EQ(all["count"], 2);
  // The whole entry is compared, so this also shows that the rename was trimmed to Saturday and
  // that the double add left a count of 2.
  EXPECT_EQ(all["playlists"][1], json::parse(fmt::format(
                                     R"({{"description":null,"id":{},"is_smart":false,"name":"Saturday","track_count":2}})", p)));
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_playlist_delete)(p, s); }).ok);
}

TEST_F(InitialisedPrep, JobsStartFollowAndRefuseASecondStart) {
  test::TempDir music;
  const Answer started = call_num([&](auto s) {
    return OP(ffi_prep_import_start)(text(json::array({music.path().string()}).dump()), s);
  });
  ASSERT_TRUE(started.ok) << started.text;
  // Job ids count up from 1 within the process, so this literal and the later 2 and 3 hold only
  // when the test has a process of its own.
  EXPECT_EQ(started.text, "1");
  // The start call returns before the job has finished, so its state is polled. The folder is
  // empty, which lets the import end quickly.
  ASSERT_TRUE(test::wait_until([] {
    return json::parse(call_text([](auto s) { return OP(ffi_prep_job_status)(1, s); }).text)["state"] == "done";
  }));
  const json st = json::parse(call_text([](auto s) { return OP(ffi_prep_job_status)(1, s); }).text);
  EXPECT_EQ(st["kind"], "import");
  // Cancelling a job that is already done succeeds; only an unknown id is an error.
  EXPECT_TRUE(call_void([](auto s) { OP(ffi_prep_job_cancel)(1, s); }).ok);

  // A scan of an empty library cannot be held, so hold a job of our own.
  ASSERT_TRUE(db_->set_setting("stems.engine", "cli"));
  // The setting points at a script that is written just below. It has to exist and be executable
  // before the separation starts.
  ASSERT_TRUE(db_->set_setting("stems.cli_path", (music / "slow").string()));
  // With exec the sleep replaces the shell, so there is a single process, and ending it leaves no
  // sleeping child behind. A minute is ample time for the checks on a running job.
  test::write_file(music / "slow", "#!/bin/sh\nexec sleep 60\n");
  ::chmod((music / "slow").c_str(), 0755);
  // The contents are not real audio, which does not matter here because the script ignores its
  // input.
  test::write_file(music / "a.wav", "x");
  track((music / "a.wav").string(), "A");
  ASSERT_EQ(call_num([](auto s) { return OP(ffi_prep_separate_start)(0, s); }).text, "2");
  EXPECT_EQ(call_text([](auto s) { return OP(ffi_prep_active_job)(s); }).text, R"({"job_id":2})");
  // Only one preparation job runs at a time, whatever its kind, and the refusal names the job in
  // the way so a front end can offer to cancel it.
  expect_error(call_num([](auto s) { return OP(ffi_prep_analyze_start)(0, s); }),
               err("state_unavailable",
                   "a prep job is already running (job 2 \u2014 separate); wait for it to finish or cancel it"),
               "second start");
  EXPECT_TRUE(call_void([](auto s) { OP(ffi_prep_job_cancel)(2, s); }).ok);
  // Cancelling only asks the job to stop. The final state is read once no job is active, as before
  // that it could still show the job on its way out.
  ASSERT_TRUE(test::wait_until(
      [] { return call_text([](auto s) { return OP(ffi_prep_active_job)(s); }).text == R"({"job_id":null})"; }));
  EXPECT_EQ(json::parse(call_text([](auto s) { return OP(ffi_prep_job_status)(2, s); }).text)["state"], "cancelled");
  // A new job may start once the cancelled one is gone. Its id is 3, so the refused analysis used
  // up no id.
  EXPECT_EQ(call_num([](auto s) { return OP(ffi_prep_fingerprint_start)(1, s); }).text, "3");
}

TEST_F(InitialisedPrep, DuplicateGroupsAreListedResolvedAndDismissed) {
  const auto a = track("/m/a.mp3", "Alpha");
  const auto b = track("/m/b.mp3", "Alpha");
  // The group and its pair are seeded by hand, which spares the test a scan and real audio to
  // compare.
  models::DuplicateGroup g;
  g.track_ids = {a, b};
  g.representative_track_id = a;
  const auto id = db_->save_duplicate_group(g).value();
  models::DuplicatePair pair;
  pair.track_id_1 = a;
  pair.track_id_2 = b;
  pair.detection_method = "group";
  ASSERT_TRUE(db_->save_duplicate_pair(id, pair));

  const json groups = json::parse(call_text([](auto s) { return OP(ffi_prep_duplicate_groups)(s); }).text);
  ASSERT_EQ(groups["count"], 1);
  // The track to keep must belong to the group. Without this check a wrong id could mark every
  // real member for removal.
  expect_error(call_text([&](auto s) { return OP(ffi_prep_duplicate_resolve)(id, 999, 0, s); }),
               err("invalid_argument", fmt::format("track 999 is not a member of duplicate group {}", id)), "member");
  const json resolved = json::parse(call_text([&](auto s) { return OP(ffi_prep_duplicate_resolve)(id, a, 0, s); }).text);
  // Keeping a leaves b as the one member to remove, and the total of 1 in the library stats below
  // confirms it.
  EXPECT_EQ(resolved["removed_from_library"], 1);
  EXPECT_EQ(resolved["resolved"], true);
  // Dismissing a group that is already resolved still succeeds; only a group that does not exist
  // is refused.
  EXPECT_TRUE(call_void([&](auto s) { OP(ffi_prep_duplicate_dismiss)(id, s); }).ok);
  expect_error(call_void([](auto s) { OP(ffi_prep_duplicate_dismiss)(4040, s); }),
               err("invalid_argument", "cannot dismiss duplicate group 4040: Query returned no rows"), "dismiss");
  const json stats = json::parse(call_text([](auto s) { return OP(ffi_prep_library_stats)(s); }).text);
  EXPECT_EQ(stats["total"], 1);
}

TEST_F(InitialisedPrep, TheAcoustidKeyIsStoredTrimmedReplacesTheLegacyRowAndIsNeverShown) {
  // Puts a key in the settings table, where the legacy one was kept, to show that storing a new
  // key clears it.
  ASSERT_TRUE(db_->set_setting("acoustid_api_key", "oldkey"));
  ASSERT_TRUE(call_void([](auto s) { OP(ffi_prep_set_acoustid_key)(text("  n3wk3y1234 \n"), s); }).ok);
  // Read from the secret store directly, since no export used here gives the key back. The spaces
  // and the newline around it are gone.
  EXPECT_EQ(secret_store::get_password("acoustid_api_key").value(), std::optional<std::string>("n3wk3y1234"));
  EXPECT_EQ(db_->get_setting("acoustid_api_key").value(), std::nullopt);
  const std::string status = call_text([](auto s) { return OP(ffi_prep_acoustid_key_status)(s); }).text;
  // The status tells only whether a key is present and where it is kept, so a front end can show
  // it without handling the key.
  EXPECT_EQ(status, R"({"present":true,"source":"keychain"})");
  EXPECT_EQ(status.find("n3wk3y"), std::string::npos);
  (void)secret_store::delete_password("acoustid_api_key");
}

}  // namespace
}  // namespace torvex::ffi::boundary
