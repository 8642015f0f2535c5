/*
 * Runs the import, analysis, separation, fingerprint, enrichment and duplicate-scan bodies as real
 * jobs and checks both what they report and what they store. run_to_end() hands a body to
 * start_job() and polls until its state leaves "running"; the cancel tests call start_job()
 * themselves, since they must act while the job still works. Where a test seeds the library, it
 * does so through its own database handle, while the body opens the same data folder by path. The
 * runner takes one job at a time, so a test has to see its job end before it starts the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "database/database.h"
#include "foundation/os_error.h"
#include "process_runner/process_runner.h"
#include "prep_jobs/detail/seams.h"
#include "prep_jobs/prep_jobs.h"
#include "preparation/prep_jobs/library_helpers.h"
#include "secret_store/secret_store.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/env.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex::prep_jobs {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using test_library::insert;
using test_library::open_db;

// Runs the body as a job and answers its final status.
json run_to_end(JobKind kind, JobBody body) {
  // A refused start fails the expectation and answers a null json, so the caller's own checks fail
  // too. EXPECT is used because the ASSERT macros need a function that returns void.
  auto id = start_job(kind, std::move(body));
  EXPECT_TRUE(id);
  if (!id) return json();
  // When the 90 seconds run out the expectation fails, and the status answered below may still say
  // "running".
  EXPECT_TRUE(test::wait_until([&] { return job_status(*id)->at("state") != "running"; }, std::chrono::seconds(90)));
  return *job_status(*id);
}

// Puts each mono sample into both channels of an interleaved stereo file: samples x, y become x,
// x, y, y, so n samples give 2n floats.
void write_clicks(const fs::path& path, double bpm, double seconds) {
  const auto mono = test::click_track(bpm, 44100, seconds);
  std::vector<float> stereo;
  for (float s : mono) {
    stereo.push_back(s);
    stereo.push_back(s);
  }
  test::write_wav(path, stereo, 2, 44100);
}

// ---- import -------------------------------------------------------------------

TEST(ImportJob, OverlappingFoldersImportEachFileOnceAndARerunSkipsThem) {
  test::TempDir data;
  test::TempDir music;
  fs::create_directories(music / "sub");
  test::write_tone_wav(music / "a.wav", 1.0);
  test::write_tone_wav(music / "sub/b.wav", 1.0);
  test::write_file(music / "notes.txt", "not audio");
  // The second folder lies inside the first, so b.wav can be reached by two ways. A total of 2
  // shows that it was counted once and that notes.txt was not counted at all.
  const std::vector<std::string> folders = {music.path().string(), (music / "sub").string()};

  json s = run_to_end(JobKind::Import, [&](const JobCtx& ctx) { return run_import(data.path(), folders, ctx); });
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["total"], 2);
  EXPECT_EQ(s["done"], 2);
  EXPECT_EQ(s["succeeded"], 2);
  EXPECT_EQ(s["error_count"], 0);
  EXPECT_EQ(open_db(data.path()).get_all_tracks()->size(), 2u);

  // The same folders and the same library again: both files are already stored, so they are
  // counted as skipped and not as succeeded.
  s = run_to_end(JobKind::Import, [&](const JobCtx& ctx) { return run_import(data.path(), folders, ctx); });
  EXPECT_EQ(s["succeeded"], 0);
  EXPECT_EQ(s["skipped"], 2);
}

TEST(ImportJob, AFileWithoutAudioIsCountedAsAnErrorAndNotImported) {
  test::TempDir data;
  test::TempDir music;
  test::write_tone_wav(music / "real.wav", 1.0);
  // The .mp3 ending makes this text file a candidate, unlike the notes.txt of the test above, so
  // it enters the total of 2 and fails only when its audio is looked for.
  test::write_file(music / "notes.mp3", "set notes: open with the long intro\n");
  const std::vector<std::string> folders = {music.path().string()};

  const json s = run_to_end(JobKind::Import, [&](const JobCtx& ctx) { return run_import(data.path(), folders, ctx); });
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["total"], 2);
  EXPECT_EQ(s["succeeded"], 1);
  EXPECT_EQ(s["error_count"], 1);
  // The message names the file without its folder.
  EXPECT_EQ(s["errors"], json::array({"notes.mp3: no decodable audio stream"}));
  const auto tracks = open_db(data.path()).get_all_tracks().value();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].path, (music / "real.wav").string());
}

TEST(ImportJob, AMissingOrUnreadableFolderIsOneErrorAndTheOthersStillImport) {
  test::TempDir data;
  test::TempDir music;
  test::write_tone_wav(music / "a.wav", 1.0);
  fs::create_directories(music / "locked");
  ::chmod((music / "locked").c_str(), 0);
  const std::string missing = (music / "gone").string();
  const std::string locked = (music / "locked").string();

  // The folders are given in the order missing, locked, music, and the errors are expected in that
  // order. The folder's mode is put back as soon as the job has ended, before an assertion can
  // leave the test with the folder still locked.
  const json s = run_to_end(JobKind::Import, [&](const JobCtx& ctx) {
    return run_import(data.path(), {missing, locked, music.path().string()}, ctx);
  });
  ::chmod((music / "locked").c_str(), 0700);
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["succeeded"], 1);
  ASSERT_GE(s["errors"].size(), 1u);
  EXPECT_EQ(s["errors"][0], "scan " + missing + ": " + foundation::os_error_text(ENOENT));
  if (::geteuid() != 0) {  // root reads any folder
    // The locked folder is given by itself and also lies beneath the music folder, yet the walk of
    // the music folder adds no third error for it.
    ASSERT_EQ(s["errors"].size(), 2u);
    EXPECT_EQ(s["errors"][1], "scan " + locked + ": " + foundation::os_error_text(EACCES));
  }
}

TEST(ImportJob, AnEmptyFolderListEndsDoneWithNothingCounted) {
  test::TempDir data;
  // With no folder to scan the job is still a success, not a failure: every counter stays at 0.
  const json s = run_to_end(JobKind::Import, [&](const JobCtx& ctx) { return run_import(data.path(), {}, ctx); });
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["total"], 0);
  EXPECT_EQ(s["succeeded"], 0);
  EXPECT_EQ(s["skipped"], 0);
}

TEST(ImportJob, ALibraryThatCannotOpenFailsTheJob) {
  test::TempDir data;
  fs::create_directories(data / "music_library.db");  // a folder where the file should be
  // The folder list is empty here as well, but the library is opened regardless, so the job fails
  // where the test above ended done.
  const json s = run_to_end(JobKind::Import, [&](const JobCtx& ctx) { return run_import(data.path(), {}, ctx); });
  EXPECT_EQ(s["state"], "failed");
  ASSERT_EQ(s["errors"].size(), 1u);
  // rfind with position 0 tests for a prefix: it answers 0 only when the message starts with this
  // text. The rest is left open, as it is the database's own wording.
  EXPECT_EQ(s["errors"][0].get<std::string>().rfind("cannot open library database: ", 0), 0u);
}

// ---- analysis -------------------------------------------------------------------

TEST(AnalyzeJob, OnlyMissingMeasuresWhatIsMissingInListOrder) {
  test::TempDir data;
  test::TempDir music;
  // This handle stays open while the job works on the same library, and later reads back what the
  // job stored.
  auto db = open_db(data.path());
  write_clicks(music / "full.wav", 120, 8);
  write_clicks(music / "loud.wav", 120, 8);
  write_clicks(music / "none.wav", 126, 8);
  test::write_file(music / "junk.wav", "this is no audio at all");

  // The artists A to E fix the library order, which the expected order of the errors below relies
  // on.
  auto make = [&](const char* file, const char* artist) {
    auto t = test::minimal_track((music / file).string(), file);
    t.artist = artist;
    return insert(db, t);
  };
  const auto full = make("full.wav", "A");
  const auto loud = make("loud.wav", "B");
  const auto none = make("none.wav", "C");
  const auto junk = make("junk.wav", "D");
  // No file of this name is written, so the track exists in the library alone.
  make("gone.wav", "E");
  // Fully analysed: left out. Only loudness missing: the loudness pass alone.
  ASSERT_TRUE(db.update_bpm(full, 99));
  ASSERT_TRUE(db.update_key(full, "C Major"));
  ASSERT_TRUE(db.update_energy(full, 0.5));
  ASSERT_TRUE(db.update_track_loudness(full, -9, -1));
  // The files hold clicks at 120, so 77 is a value that a new measurement would not give. It
  // serves as a marker for a BPM that was left alone.
  ASSERT_TRUE(db.update_bpm(loud, 77));
  ASSERT_TRUE(db.update_key(loud, "D Minor"));
  ASSERT_TRUE(db.update_energy(loud, 0.25));

  // With three workers the tracks may be finished out of order; the errors must still come out in
  // list order.
  set_analysis_workers(3);
  const json s = run_to_end(JobKind::Analyze, [&](const JobCtx& ctx) { return run_analyze(data.path(), true, ctx); });
  EXPECT_EQ(s["state"], "done");
  // The four are loud, none, junk and gone; full has every value and is left out.
  EXPECT_EQ(s["total"], 4);
  EXPECT_EQ(s["done"], 4);
  // Only loud and none succeed. The other two tracks give three errors, because junk fails its
  // bpm/energy pass and its loudness pass separately, while gone is reported once.
  EXPECT_EQ(s["succeeded"], 2);
  // The decoder's wording is not fixed here. The tail of each of the first two messages is cut
  // from the actual answer and put behind the expected prefix, so the comparison holds only if the
  // message starts with that prefix. The third message is compared in full.
  const json expected_errors = json::array(
      {"D \u2014 junk.wav: bpm/energy: " + s["errors"][0].get<std::string>().substr(
                                                std::string("D \u2014 junk.wav: bpm/energy: ").size()),
       "D \u2014 junk.wav: loudness: " + s["errors"][1].get<std::string>().substr(
                                              std::string("D \u2014 junk.wav: loudness: ").size()),
       "E \u2014 gone.wav: file missing (" + (music / "gone.wav").string() + ")"});
  EXPECT_EQ(s["errors"], expected_errors);

  const auto loud_after = db.get_track(loud).value();
  EXPECT_FLOAT_EQ(*loud_after.bpm, 77.0f);  // the core measurement was not redone
  EXPECT_TRUE(loud_after.loudness_lufs.has_value());
  const auto none_after = db.get_track(none).value();
  ASSERT_TRUE(none_after.bpm.has_value());
  // The file was written with clicks at 126, and the result may be off by 1 BPM.
  EXPECT_NEAR(static_cast<double>(*none_after.bpm), 126.0, 1.0);
  EXPECT_TRUE(none_after.key && none_after.energy && none_after.loudness_lufs);
  const auto junk_after = db.get_track(junk).value();
  EXPECT_FALSE(junk_after.bpm || junk_after.key || junk_after.energy);

  // A second pass finds nothing left to do but the track that cannot be read.
  const json again =
      run_to_end(JobKind::Analyze, [&](const JobCtx& ctx) { return run_analyze(data.path(), true, ctx); });
  // The two are junk, which still lacks its values, and gone, whose file is still not there. A
  // failure is not remembered as finished work, so both are tried again on each pass.
  EXPECT_EQ(again["total"], 2);
}

TEST(AnalyzeJob, ACancelStopsAtTheNextTrackAndDropsWhatWasMeasuredAhead) {
  test::TempDir data;
  test::TempDir music;
  auto db = open_db(data.path());
  for (int i = 0; i < 12; ++i) {
    const fs::path p = music / ("t" + std::to_string(i) + ".wav");
    write_clicks(p, 120, 20);
    auto t = test::minimal_track(p.string(), "t" + std::to_string(i));
    // Starting at 10 keeps the numbers at two digits, A10 to A21, so that text order equals number
    // order. With plain i, "A10" would sort before "A2" and the check at the end would look at the
    // wrong tracks.
    t.artist = "A" + std::to_string(10 + i);  // library order = i
    insert(db, t);
  }
  // Several workers can have later tracks measured before the earlier ones are published; those
  // results are what the cancel has to drop.
  set_analysis_workers(4);
  auto id = start_job(JobKind::Analyze, [&](const JobCtx& ctx) { return run_analyze(data.path(), false, ctx); });
  ASSERT_TRUE(id);
  // Waiting for two published tracks puts the cancel in the middle of the job, with some work
  // saved and some still open.
  ASSERT_TRUE(test::wait_until([&] { return job_status(*id)->at("done") >= 2; }, std::chrono::seconds(60)));
  ASSERT_TRUE(cancel_job(*id));
  ASSERT_TRUE(test::wait_until([&] { return job_status(*id)->at("state") != "running"; }, std::chrono::seconds(60)));
  const json s = *job_status(*id);
  EXPECT_EQ(s["state"], "cancelled");
  const std::uint64_t done = s["done"];
  EXPECT_LT(done, 12u);
  // Exactly the published tracks were saved, in list order.
  const auto tracks = db.get_all_tracks().value();
  // With done at 3, for example, tracks 0, 1 and 2 must have a BPM and 3 to 11 must not, even if a
  // worker had already measured track 3.
  for (std::size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(tracks[i].bpm.has_value(), i < done) << i;
}

// ---- separation -------------------------------------------------------------------

TEST(SeparateJob, OnlyMissingSkipsTracksOfTheCurrentModel) {
  test::TempDir data;
  test::TempDir music;
  auto db = open_db(data.path());
  // The engine setting decides the model id that tracks are compared with; for this engine it is
  // the id stored for a below.
  ASSERT_TRUE(db.set_setting("stems.engine", "null"));
  test::write_tone_wav(music / "a.wav", 1.0);
  test::write_tone_wav(music / "b.wav", 1.0);
  const auto a = insert(db, test::minimal_track((music / "a.wav").string(), "a"));
  const auto b = insert(db, test::minimal_track((music / "b.wav").string(), "b"));
  ASSERT_TRUE(db.update_stems_model(a, std::string_view("null:identity-quarter-v1")));

  // a already carries the current model id and is skipped; b has none and is separated, which
  // stores the same id for it.
  const json s = run_to_end(JobKind::Separate, [&](const JobCtx& ctx) { return run_separate(data.path(), true, ctx); });
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["skipped"], 1);
  EXPECT_EQ(s["succeeded"], 1);
  EXPECT_EQ(db.get_stems_model(b).value(), std::optional<std::string>("null:identity-quarter-v1"));

  // The sidecar of b now marks it done even after its stored model is cleared.
  ASSERT_TRUE(db.update_stems_model(b, std::nullopt));
  // Both are skipped now: a by its stored id, b by the sidecar that the first run left. The check
  // below shows that the skip also writes the id of b back to the library.
  const json again =
      run_to_end(JobKind::Separate, [&](const JobCtx& ctx) { return run_separate(data.path(), true, ctx); });
  EXPECT_EQ(again["skipped"], 2);
  EXPECT_EQ(db.get_stems_model(b).value(), std::optional<std::string>("null:identity-quarter-v1"));
}

TEST(SeparateJob, ACancelDuringASlowSeparationEndsCancelledWithoutCountingTheTrack) {
  test::TempDir data;
  test::TempDir music;
  auto db = open_db(data.path());
  const fs::path stub = music / "slow-stems";
  // The script reports one line of progress on standard error and then hangs. exec puts sleep in
  // the place of the shell, so the process that was started is itself the sleeper and ending it
  // leaves no child behind.
  test::write_file(stub, "#!/bin/sh\necho 'separating chunk 1/40' >&2\nexec sleep 60\n");
  ::chmod(stub.c_str(), 0755);
  ASSERT_TRUE(db.set_setting("stems.engine", "cli"));
  ASSERT_TRUE(db.set_setting("stems.cli_path", stub.string()));
  test::write_tone_wav(music / "a.wav", 1.0);
  auto t = test::minimal_track((music / "a.wav").string(), "Slow");
  t.artist = "Band";
  insert(db, t);

  auto id = start_job(JobKind::Separate, [&](const JobCtx& ctx) { return run_separate(data.path(), false, ctx); });
  ASSERT_TRUE(id);
  // The line of the script reaches the status as "chunk 1/40" behind the artist and title. Waiting
  // for it makes sure that the program is running when the cancel is sent.
  ASSERT_TRUE(test::wait_until([&] { return job_status(*id)->at("current") == "Band \u2014 Slow \u2014 chunk 1/40"; }));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(cancel_job(*id));
  ASSERT_TRUE(test::wait_until([&] { return job_status(*id)->at("state") != "running"; }));
  // The script would sleep for 60 seconds, so ending within 10 shows that the cancel does not wait
  // for the program to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  const json s = *job_status(*id);
  EXPECT_EQ(s["state"], "cancelled");
  EXPECT_EQ(s["succeeded"], 0);
  EXPECT_EQ(s["error_count"], 0);
  EXPECT_EQ(s["done"], 0);
}

// ---- fingerprints -------------------------------------------------------------------

TEST(FingerprintJob, StoresWhatFpcalcAnswersAndRecordsTracksItCannotRead) {
  test::TempDir data;
  test::TempDir music;
  auto db = open_db(data.path());
  test::write_tone_wav(music / "a.wav", 12.0);
  // done.wav is never written. If the job took up this track in spite of its fingerprint, the
  // total would be 3 and not 2.
  auto done_track = test::minimal_track((music / "done.wav").string(), "done");
  done_track.fingerprint = "KEEP";
  const auto a = insert(db, test::minimal_track((music / "a.wav").string(), "a"));
  insert(db, test::minimal_track((music / "gone.wav").string(), "gone"));
  const auto kept = insert(db, done_track);

  const json s =
      run_to_end(JobKind::Fingerprint, [&](const JobCtx& ctx) { return run_fingerprint(data.path(), true, ctx); });
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["total"], 2);
  EXPECT_EQ(s["succeeded"], 1);
  EXPECT_EQ(s["error_count"], 1);

  // The expected fingerprint comes from running fpcalc on the same file, so the test does not
  // depend on what a given fpcalc release computes. It needs the program at this path.
  process_runner::Command fpcalc;
  fpcalc.program = "/usr/bin/fpcalc";
  fpcalc.arguments = {"-json", (music / "a.wav").string()};
  fpcalc.standard_output.capture = true;
  auto out = process_runner::run(fpcalc);
  ASSERT_TRUE(out);
  const json answer = json::parse(out->standard_output);
  EXPECT_EQ(db.get_track(a)->fingerprint, std::optional<std::string>(answer["fingerprint"].get<std::string>()));
  // The placeholder text would have been replaced if the track had been fingerprinted again.
  EXPECT_EQ(db.get_track(kept)->fingerprint, std::optional<std::string>("KEEP"));
}

// ---- enrichment -------------------------------------------------------------------

constexpr const char* kRecording = R"({"id":"rec-1","title":"Real Song","length":215000,
  "artist-credit":[{"artist":{"id":"a1","name":"Real Band"}}],
  "releases":[{"id":"rel-1","title":"Real Album","date":"2001-02-03"}]})";

// Stands in for both web services and points the enrichment at them through the environment. The
// order of the members matters: the addresses are read from the servers, so the servers come
// first, and on destruction the variables go before the servers do. It must be alive before the
// job starts.
struct Services {
  test::HttpStandIn acoustid{[](const test::RecordedRequest&) {
    test::StandInAnswer a;
    // One match with two recordings, rec-1 first; the track is expected to take the first.
    a.body = R"({"status":"ok","results":[{"id":"aid","score":0.97,"recordings":[{"id":"rec-1"},{"id":"rec-2"}]}]})";
    return a;
  }};
  test::HttpStandIn musicbrainz{[](const test::RecordedRequest& r) {
    test::StandInAnswer a;
    // Only rec-1 is known; a lookup of any other path, rec-2 included, gets a 404.
    a.status = r.path == "/ws/2/recording/rec-1" ? 200 : 404;
    a.body = a.status == 200 ? kRecording : R"({"error":"not found"})";
    return a;
  }};
  test::ScopedEnv acoustid_url{"TORVEX_DJ_ACOUSTID_URL", acoustid.url()};
  test::ScopedEnv musicbrainz_url{"TORVEX_DJ_MUSICBRAINZ_URL", musicbrainz.url() + "/ws/2"};
};

// Picks one field out of a form body. For "client=abc&x=1" and "client", at is 0 and end is 10, so
// the value starts at 7 and has 10 - 0 - 6 - 1 = 3 characters: "abc". A last field runs to the end
// of the body and a missing one gives an empty string. Nothing is percent-decoded, so the keys and
// fingerprints of these tests are plain letters and digits.
std::string form_value(const std::string& body, const std::string& key) {
  const auto at = body.find(key + "=");
  if (at == std::string::npos) return {};
  const auto end = body.find('&', at);
  return body.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

TEST(EnrichJob, FillsTagsAndTheFirstRecordingIdUsingTheKeyFromTheKeyringThenTheEnvironment) {
  Services services;
  test::ScopedEnv env_key("ACOUSTID_API_KEY", "envkey0001");
  test::TempDir data;
  auto db = open_db(data.path());
  // The test writes no file at this path: the enrichment works from the stored fingerprint and
  // duration.
  auto t = test::minimal_track("/music/x.mp3", "old title");
  t.fingerprint = "AQAAfingerprint";
  t.duration = 215.2;
  const auto id = insert(db, t);
  insert(db, test::minimal_track("/music/unprinted.mp3", "no fingerprint"));

  // Nothing in the keyring: the environment's key.
  (void)secret_store::delete_password(kAcoustidAccount);
  json s = run_to_end(JobKind::Enrich, [&](const JobCtx& ctx) { return run_enrich(data.path(), true, ctx); });
  EXPECT_EQ(s["state"], "done");
  // The total counts only the track that can be looked up; the one without a fingerprint appears
  // under skipped alone.
  EXPECT_EQ(s["total"], 1);
  EXPECT_EQ(s["skipped"], 1);  // the track without a fingerprint
  EXPECT_EQ(s["succeeded"], 1);
  ASSERT_EQ(services.acoustid.request_count(), 1u);
  EXPECT_EQ(form_value(services.acoustid.requests()[0].body, "client"), "envkey0001");

  const auto after = db.get_track(id).value();
  EXPECT_EQ(after.title, "Real Song");
  EXPECT_EQ(after.artist, "Real Band");
  EXPECT_EQ(after.album, "Real Album");
  EXPECT_EQ(after.musicbrainz_id, std::optional<std::string>("rec-1"));
  EXPECT_EQ(db.search_tracks("Real").value().size(), 1u);  // the full-text row followed

  // The keyring's key wins over the environment's.
  ASSERT_TRUE(secret_store::set_password(kAcoustidAccount, "ringkey001"));
  // The first run has already filled this track, so this one passes false to have it looked up
  // again.
  s = run_to_end(JobKind::Enrich, [&](const JobCtx& ctx) { return run_enrich(data.path(), false, ctx); });
  EXPECT_EQ(s["succeeded"], 1);
  ASSERT_EQ(services.acoustid.request_count(), 2u);
  EXPECT_EQ(form_value(services.acoustid.requests()[1].body, "client"), "ringkey001");
  (void)secret_store::delete_password(kAcoustidAccount);
}

// The enrichment's MusicBrainz waits cut to a few milliseconds while it lives.
class FastMusicBrainz {
 public:
  // The pace is set through a seam outside this object. The destructor puts the default back even
  // when an ASSERT leaves the test early, so later tests do not inherit the short waits.
  FastMusicBrainz() {
    detail::set_musicbrainz_pace({std::chrono::milliseconds(10), std::chrono::milliseconds(40)});
  }
  ~FastMusicBrainz() { detail::set_musicbrainz_pace({}); }
};

TEST(EnrichJob, RetriesMusicBrainzSoThatOneBusyAnswerCostsNothing) {
  // Declared first, so the short waits are in force before the job starts; otherwise the retries
  // would run at the default pace.
  FastMusicBrainz fast;
  // AcoustID matches each fingerprint to the recording named after it.
  test::HttpStandIn acoustid([](const test::RecordedRequest& r) {
    test::StandInAnswer a;
    const std::string print = form_value(r.body, "fingerprint");
    // Each track thus gets a recording of its own, and the lookups can be counted per track by
    // their path.
    const std::string recording = print == "AQAAbusy" ? "rec-1" : "rec-gone";
    a.body = R"({"status":"ok","results":[{"id":"aid","score":0.9,"recordings":[{"id":")" + recording + R"("}]}]})";
    return a;
  });
  // MusicBrainz is busy at the first lookup of rec-1, and never knows rec-gone.
  auto busy_answers = std::make_shared<std::atomic<int>>(1);
  test::HttpStandIn musicbrainz([busy_answers](const test::RecordedRequest& r) {
    test::StandInAnswer a;
    // fetch_sub answers the value before the subtraction: the first lookup of rec-1 sees 1 and
    // gets the 503, the second sees 0 and gets the recording. The path is tested first, so lookups
    // of rec-gone do not use up the busy answer.
    if (r.path == "/ws/2/recording/rec-1" && busy_answers->fetch_sub(1) > 0) {
      a.status = 503;
      a.body = R"({"error":"busy"})";
    } else if (r.path == "/ws/2/recording/rec-1") {
      a.body = kRecording;
    } else {
      a.status = 404;
      a.body = R"({"error":"Not Found"})";
    }
    return a;
  });
  test::ScopedEnv acoustid_url{"TORVEX_DJ_ACOUSTID_URL", acoustid.url()};
  test::ScopedEnv musicbrainz_url{"TORVEX_DJ_MUSICBRAINZ_URL", musicbrainz.url() + "/ws/2"};
  test::ScopedEnv env_key("ACOUSTID_API_KEY", "envkey0001");
  (void)secret_store::delete_password(kAcoustidAccount);

  test::TempDir data;
  auto db = open_db(data.path());
  auto busy = test::minimal_track("/music/busy.mp3", "Busy");
  busy.fingerprint = "AQAAbusy";
  const auto busy_id = insert(db, busy);
  auto gone = test::minimal_track("/music/gone.mp3", "Gone");
  gone.fingerprint = "AQAAgone";
  const auto gone_id = insert(db, gone);

  const json s = run_to_end(JobKind::Enrich, [&](const JobCtx& ctx) { return run_enrich(data.path(), false, ctx); });
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["total"], 2);
  EXPECT_EQ(s["succeeded"], 1);
  // The busy track leaves no error, since its retry succeeded. The one error is reported after the
  // last attempt for rec-gone and carries the status and body of the 404.
  EXPECT_EQ(s["errors"], json::array({"Artist \u2014 Gone: MusicBrainz: Max retries exceeded: MusicBrainz API error: "
                                      "404 Not Found - {\"error\":\"Not Found\"}"}));
  EXPECT_EQ(db.get_track(busy_id)->title, "Real Song");
  EXPECT_EQ(db.get_track(busy_id)->musicbrainz_id, std::optional<std::string>("rec-1"));
  EXPECT_EQ(db.get_track(gone_id)->musicbrainz_id, std::nullopt);

  // Counted by path, as the requests of both tracks arrive at one server. The 404 is retried just
  // as the 503 is, which is why the unknown recording costs four requests.
  std::size_t busy_lookups = 0;
  std::size_t gone_lookups = 0;
  for (const auto& r : musicbrainz.requests()) {
    busy_lookups += r.path == "/ws/2/recording/rec-1";
    gone_lookups += r.path == "/ws/2/recording/rec-gone";
  }
  EXPECT_EQ(busy_lookups, 2u) << "the busy answer, then the recording";
  EXPECT_EQ(gone_lookups, 4u) << "the first attempt and three retries";
}

// ---- duplicate scan -------------------------------------------------------------------

models::Track dup(const std::string& path, const std::string& title, const std::string& artist, double duration) {
  // The album is derived from the artist, so two calls that differ only in the path give tracks
  // alike in every tag set here and in duration.
  auto t = test::minimal_track(path, title);
  t.artist = artist;
  t.album = artist + " album";
  t.duration = duration;
  return t;
}

// An earlier scan's group of the two tracks.
void save_stale_group(const database::Database& db, std::int64_t a, std::int64_t b) {
  // An ASSERT here leaves only this helper, not the test that called it.
  models::DuplicateGroup stale;
  stale.track_ids = {a, b};
  stale.representative_track_id = a;
  ASSERT_TRUE(db.save_duplicate_group(stale));
}

// The scan's progress lines on standard output are the detector's business.
json scan_to_end(const fs::path& data) {
  // The capture spans the whole job, because run_to_end() returns after the wait. The captured
  // text is dropped.
  testing::internal::CaptureStdout();
  const json s = run_to_end(JobKind::DuplicateScan, [&](const JobCtx& ctx) { return run_duplicate_scan(data, ctx); });
  testing::internal::GetCapturedStdout();
  return s;
}

TEST(DuplicateScanJob, ReplacesTheStoredGroupsWithThoseFoundNow) {
  test::TempDir data;
  auto db = open_db(data.path());
  const auto a1 = insert(db, dup("/m/a1.mp3", "Other", "B", 400));
  const auto a2 = insert(db, dup("/m/a2.mp3", "Other", "B", 400));
  insert(db, dup("/m/c.mp3", "Lonely", "D", 120));
  // The old group shares a1 with the group that is about to be found, so the checks below would
  // notice if it were kept or merged with the new one.
  save_stale_group(db, a1, insert(db, dup("/m/z.mp3", "Zed", "Q", 50)));  // no longer holds

  const json s = scan_to_end(data.path());
  EXPECT_EQ(s["state"], "done");
  // Both counters are in groups, not tracks: the four tracks give one group.
  EXPECT_EQ(s["succeeded"], 1);
  EXPECT_EQ(s["total"], 1);
  EXPECT_EQ(s["current"], "");
  const auto groups = db.get_duplicate_groups(std::nullopt).value();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].status, "pending");
  // Sorted before the comparison, since the order of the members within a group is not part of
  // what is tested.
  auto members = groups[0].track_ids;
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::int64_t>{a1, a2}));
  const auto pairs = db.get_duplicate_pairs_for_group(*groups[0].id).value();
  // Two members give one pair, and its first track is the representative.
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].detection_method, "group");
  EXPECT_EQ(pairs[0].track_id_1, groups[0].representative_track_id);
}

TEST(DuplicateScanJob, FindingNothingLeavesTheTablesEmpty) {
  test::TempDir data;
  auto db = open_db(data.path());
  const auto a = insert(db, dup("/m/a.mp3", "One", "X", 100));
  const auto b = insert(db, dup("/m/b.mp3", "Two", "Y", 300));
  // Without this group the tables would be empty from the start, and the test could not tell a
  // scan that clears them from one that does nothing.
  save_stale_group(db, a, b);
  const json s = scan_to_end(data.path());
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["succeeded"], 0);
  EXPECT_TRUE(db.get_duplicate_groups(std::nullopt)->empty());
}

TEST(DuplicateScanJob, ACancelWhileSavingKeepsTheGroupsSavedSoFar) {
  test::TempDir data;
  auto db = open_db(data.path());
  // Many groups, each of two alike tracks far apart in duration from the next.
  for (int g = 0; g < 40; ++g) {
    // Runs from 100 for the first group to 880 for the last, in steps of 20.
    const double duration = 100.0 + 20.0 * g;
    // The letters repeat after 26 groups, but the number keeps the names apart: group 0 is
    // "SongA0" and group 26 is "SongA26".
    const std::string name = "Song" + std::string(1, static_cast<char>('A' + g % 26)) + std::to_string(g);
    insert(db, dup("/m/" + std::to_string(g) + "a.mp3", name, "Artist" + std::to_string(g), duration));
    insert(db, dup("/m/" + std::to_string(g) + "b.mp3", name, "Artist" + std::to_string(g), duration));
  }
  std::atomic<bool> cancel_sent{false};
  std::uint64_t job = 0;
  testing::internal::CaptureStdout();
  auto id = start_job(JobKind::DuplicateScan,
                      [&](const JobCtx& ctx) -> JobOutcome { return run_duplicate_scan(data.path(), ctx); });
  ASSERT_TRUE(id);
  job = *id;
  // The cancel is sent from within the polling, to catch the short time in which groups are saved.
  // The text of current tells this phase from earlier ones, done >= 1 makes sure that a group is
  // stored, and exchange() lets the cancel go out only once.
  ASSERT_TRUE(test::wait_until([&] {
    const json s = *job_status(job);
    if (s["current"] == "Saving duplicate groups\u2026" && s["done"] >= 1 && !cancel_sent.exchange(true)) {
      cancel_job(job);
    }
    return s["state"] != "running";
  }));
  testing::internal::GetCapturedStdout();
  const json s = *job_status(job);
  // Either ending is accepted, as the job may finish before the cancel reaches it. After a cancel,
  // the stored groups must match the number reported as succeeded.
  const auto stored = db.get_duplicate_groups(std::nullopt).value();
  if (s["state"] == "cancelled") {
    EXPECT_EQ(stored.size(), s["succeeded"].get<std::size_t>());
    EXPECT_LT(stored.size(), 40u);
  } else {
    EXPECT_EQ(stored.size(), 40u);  // the scan was quicker than the cancel
  }
  EXPECT_GE(stored.size(), 1u);
}

}  // namespace
}  // namespace torvex::prep_jobs
