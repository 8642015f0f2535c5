// The op mode: tool calls answered by the operations behind the tools, on the
// library of a data folder and (with --engine) the process engine.

#include "ops.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "audio_engine/realtime_engine.h"
#include "engine_types/engine_types.h"
#include "ffi_common/core_state.h"
#include "foundation/json.h"
#include "hot_cues/hot_cues.h"
#include "mcp/errors.h"
#include "mcp/validators.h"
#include "mcp_ops/mcp_ops.h"
#include "mcp_params/mcp_params.h"
#include "prep_jobs/prep_jobs.h"
#include "quit_signals/quit_signals.h"

namespace torvex::registry_call {
namespace {

using nlohmann::json;
namespace mp = mcp_params;
using audio_engine::EngineDeck;

// An object with "error" as its single key is how run_ops recognises a failed operation, so
// nothing else should be added to it.
json error_answer(std::string text) { return json{{"error", std::move(text)}}; }
json ok_answer() { return json{{"ok", true}}; }

// Folds an operation's result into one JSON answer: a failure's text becomes an error answer, a
// result without a value becomes {"ok": true}, and a value is passed on as the answer itself.
template <class T>
json answer_of(mcp_ops::OpResult<T> result) {
  if (!result) return error_answer(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return ok_answer();
  } else {
    return std::move(result).value();
  }
}

// Answers with the id as soon as the job has started. The job goes on in the background, and
// run_ops waits for it after the last call.
json job_answer(mcp_ops::OpResult<std::uint64_t> started) {
  if (!started) return error_answer(std::move(started).error());
  return json{{"job_id", *started}};
}

// The deck's enum number is used as the engine's index, so the two must keep the same order. The
// result is dereferenced unchecked: the deck must come from a record that was read successfully.
EngineDeck deck_of(mp::DeckId deck) { return *EngineDeck::from_index(static_cast<std::size_t>(deck)); }

// Reads one text from the raw arguments. A missing key, a value that is not a string (null among
// them) and arguments that are not an object all give nothing.
std::optional<std::string> string_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

// Performs the calls of one run. call is the way in, dispatch picks the operation by the tool's
// name, and read, with_engine and with_db supply what a branch needs or end it with an error
// answer. The engine pointer may be null; the database is asked for anew by each call that needs
// it.
class Calls {
 public:
  Calls(std::filesystem::path data_dir, std::shared_ptr<audio_engine::RealtimeEngine> engine)
      : data_dir_(std::move(data_dir)), engine_(std::move(engine)) {}

  // The answer of one validated call; a reading failure as its error object.
  json call(const std::string& tool, const json& args) {
    // Only a Refusal becomes an answer here. Any other exception leaves run_ops and ends the
    // program in main's handler.
    try {
      return dispatch(tool, args);
    } catch (const Refusal& refusal) {
      return mcp::to_json(refusal.error);
    }
  }

 private:
  // Thrown by read and caught in call, so that a branch of dispatch can use its record at once
  // without testing for a failed read.
  struct Refusal {
    mcp::ErrorObject error;
  };

  // Turns the arguments into the tool's typed record. The validator has run before, but it hands
  // back only a tier, so the values have to be read here again.
  template <class R>
  R read(const std::string& tool, const json& args) {
    auto record = mcp::parse_args<R>(tool, args);
    if (!record) throw Refusal{std::move(record).error()};
    return std::move(record).value();
  }

  // Runs body on the engine, or answers with an error when the run has none. body is run before
  // this returns, so its lambda may capture the caller's locals by reference.
  json with_engine(const auto& body) {
    if (!engine_) return error_answer("realtime engine unavailable");
    return body(*engine_);
  }

  // Needs ffi::initialize to have succeeded, which run_ops sees to. body gets a reference to a
  // local handle and must not keep it after returning.
  json with_db(const auto& body) {
    auto db = ffi::database();
    if (!db) return error_answer(db.error().message());
    return body(*db);
  }

  // Serves both the master and the cue output. The record is read only to refuse bad arguments;
  // its value is dropped and the name is taken from the raw JSON.
  json set_device(const std::string& tool, const json& args, mcp_ops::OutputTarget target) {
    (void)read<mp::SetOutputDeviceParams>(tool, args);
    const auto name = mcp_ops::normalize_device_name(string_arg(args, "name"));
    return with_db([&](const database::Database& db) {
      // Storing comes first: if it fails, the live output is not touched. If only the live change
      // fails, the choice stays stored, and the answer still says ok, with the reason in
      // live_error.
      if (auto stored = mcp_ops::persist_output_device(db, target, name); !stored)
        return error_answer(std::move(stored).error());
      const auto [applied, live_error] = mcp_ops::apply_output_device_live(target, name);
      return json{{"applied", applied},
                  {"live_error", live_error ? json(*live_error) : json(nullptr)},
                  {"ok", true},
                  {"persisted", name ? json(*name) : json(nullptr)},
                  {"target", target == mcp_ops::OutputTarget::Cue ? "cue" : "master"}};
    });
  }

  // Tests the names one after another, and the first match answers. Where a branch needs both
  // arguments and an engine or database, it reads the arguments first, so a malformed call is
  // reported as such even when there is no engine.
  json dispatch(const std::string& tool, const json& args) {
    using Engine = const audio_engine::RealtimeEngine&;
    using Db = const database::Database&;
    // Decks, stems and effects.
    if (tool == "deck_eq") {
      const auto p = read<mp::DeckEqParams>(tool, args);
      return with_engine([&](Engine e) {
        // The value is brought into 0 to 1 before it is narrowed to float: 1.7 is applied as 1.0
        // and -0.2 as 0.0, without an error.
        mcp_ops::apply_deck_eq(e, deck_of(p.deck), p.band, static_cast<float>(std::clamp(p.value, 0.0, 1.0)));
        return ok_answer();
      });
    }
    if (tool == "deck_eq_kill") {
      const auto p = read<mp::DeckEqKillParams>(tool, args);
      return with_engine([&](Engine e) {
        mcp_ops::apply_deck_eq_kill(e, deck_of(p.deck), p.band, p.enabled);
        return ok_answer();
      });
    }
    if (tool == "stem_set_level") {
      const auto p = read<mp::StemSetLevelParams>(tool, args);
      return with_engine([&](Engine e) {
        // The stem's enum number serves as the engine's stem index, so their order must agree. The
        // level is clamped to 0 to 1 as for the equaliser.
        mcp_ops::apply_stem_level(e, deck_of(p.deck), static_cast<std::size_t>(p.stem),
                                  static_cast<float>(std::clamp(p.value, 0.0, 1.0)));
        return ok_answer();
      });
    }
    if (tool == "stem_kill") {
      const auto p = read<mp::StemKillParams>(tool, args);
      return with_engine([&](Engine e) {
        mcp_ops::apply_stem_kill(e, deck_of(p.deck), static_cast<std::size_t>(p.stem), p.enabled);
        return ok_answer();
      });
    }
    if (tool == "stem_status") {
      const auto p = read<mp::StemStatusParams>(tool, args);
      return with_engine([&](Engine e) { return mcp_ops::read_stem_status(e, deck_of(p.deck)); });
    }
    if (tool == "deck_hot_cues") {
      // Borrows the stem_status record, as a deck is all that is used from it. The cues come from
      // the database, so this works without --engine.
      const auto p = read<mp::StemStatusParams>(tool, args);
      return with_db([&](Db db) {
        auto cues = hot_cues::all_stored(db, deck_of(p.deck));
        if (!cues) return error_answer(cues.error().to_string());
        return mcp_ops::hot_cues_json(*cues);
      });
    }
    if (tool == "fx_delay") {
      const auto p = read<mp::FxDelayParams>(tool, args);
      return with_engine([&](Engine e) { return mcp_ops::apply_fx_delay(e, p); });
    }
    if (tool == "fx_filter") {
      const auto p = read<mp::FxFilterParams>(tool, args);
      return with_engine([&](Engine e) { return mcp_ops::apply_fx_filter(e, p); });
    }
    if (tool == "fx_reverb") {
      const auto p = read<mp::FxReverbParams>(tool, args);
      return with_engine([&](Engine e) { return mcp_ops::apply_fx_reverb(e, p); });
    }
    if (tool == "effects_state") {
      // A missing engine is no error for this tool: the operation is given an empty value and
      // forms the answer itself.
      return mcp_ops::effects_state_json(engine_ ? std::optional(engine_->effects().load()) : std::nullopt);
    }
    // Library, playlists and preparation.
    if (tool == "library_all") {
      const auto p = read<mp::LibraryAllParams>(tool, args);
      return with_db([&](Db db) {
        auto tracks = db.get_all_tracks();
        if (!tracks) return error_answer(tracks.error().to_string());
        std::optional<std::uint32_t> offset;
        // A plain cast would wrap a large offset round to a page near the start: 5000000000 would
        // become 705032704. Capped, it becomes 4294967295 instead.
        if (p.offset) offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(*p.offset, UINT32_MAX));
        return mcp_ops::page_tracks(std::move(tracks).value(), offset, p.limit);
      });
    }
    if (tool == "playlist_list") return with_db([&](Db db) { return answer_of(mcp_ops::playlists_json(db)); });
    if (tool == "playlist_tracks") {
      const auto p = read<mp::PlaylistIdOnlyParams>(tool, args);
      return with_db([&](Db db) { return answer_of(mcp_ops::playlist_tracks_json(db, p.playlist_id)); });
    }
    // Both tools read the same record, so they share a branch, and the name is tested again inside
    // to choose between adding and removing.
    if (tool == "playlist_add_tracks" || tool == "playlist_remove_tracks") {
      const auto p = read<mp::PlaylistTrackIdsParams>(tool, args);
      return with_db([&](Db db) {
        return answer_of(tool == "playlist_add_tracks"
                             ? mcp_ops::playlist_add_tracks(db, p.playlist_id, p.track_ids)
                             : mcp_ops::playlist_remove_tracks(db, p.playlist_id, p.track_ids));
      });
    }
    if (tool == "playlist_reorder") {
      const auto p = read<mp::PlaylistReorderParams>(tool, args);
      return with_db(
          [&](Db db) { return answer_of(mcp_ops::playlist_reorder(db, p.playlist_id, p.ordered_track_ids)); });
    }
    if (tool == "prep_duplicates_resolve") {
      const auto p = read<mp::PrepDuplicateResolveParams>(tool, args);
      return with_db([&](Db db) { return answer_of(mcp_ops::resolve_duplicates(db, data_dir_, p)); });
    }
    if (tool == "prep_import_start") {
      // Not const, unlike the other records, so that the folder list can be moved into the job.
      auto p = read<mp::PrepImportStartParams>(tool, args);
      return job_answer(mcp_ops::start_prep_import(data_dir_, std::move(p.folders)));
    }
    // These four tools differ only in the kind of job they start. A name that matches none of them
    // runs through the loop and goes on to the tests below.
    for (const auto& [name, kind] : {std::pair{"prep_analyze_start", prep_jobs::JobKind::Analyze},
                                     std::pair{"prep_separate_start", prep_jobs::JobKind::Separate},
                                     std::pair{"prep_fingerprint_start", prep_jobs::JobKind::Fingerprint},
                                     std::pair{"prep_enrich_start", prep_jobs::JobKind::Enrich}}) {
      if (tool != name) continue;
      const auto p = read<mp::PrepOnlyMissingParams>(tool, args);
      return job_answer(mcp_ops::start_prep_only_missing(kind, data_dir_, p.only_missing));
    }
    if (tool == "prep_duplicates_scan_start") return job_answer(mcp_ops::start_prep_duplicate_scan(data_dir_));
    if (tool == "prep_acoustid_key_status") return with_db([&](Db db) { return mcp_ops::acoustid_status_json(db); });
    // MIDI and output devices.
    if (tool == "midi_learn") {
      (void)read<mp::MidiLearnParams>(tool, args);
      // The mode is picked out of the raw JSON, and the whole arguments go along with it, since
      // the operation takes both.
      return answer_of(mcp_ops::midi_learn_op(data_dir_, string_arg(args, "mode").value_or(""), args));
    }
    if (tool == "midi_devices") return mcp_ops::midi_devices_json(data_dir_);
    if (tool == "midi_maps_list") return mcp_ops::midi_maps_list_json(data_dir_);
    if (tool == "midi_load_map") {
      const auto p = read<mp::MidiLoadMapParams>(tool, args);
      return answer_of(mcp_ops::midi_load_map_tool(data_dir_, p.map, string_arg(args, "device")));
    }
    if (tool == "output_devices") {
      return with_db([&](Db db) {
        // A setting that cannot be read counts as one that was never stored, so the device list is
        // still answered when the look-up fails.
        auto stored = [&](std::string_view key) {
          auto value = db.get_setting(key);
          return value ? *value : std::nullopt;
        };
        return mcp_ops::output_devices_json(stored(mcp_ops::kMasterOutputDeviceKey),
                                            stored(mcp_ops::kCueOutputDeviceKey));
      });
    }
    if (tool == "set_output_device") return set_device(tool, args, mcp_ops::OutputTarget::Master);
    if (tool == "set_cue_device") return set_device(tool, args, mcp_ops::OutputTarget::Cue);
    // A tool can pass the validator and still have no branch above. It ends here with an error
    // answer, which run_ops counts as refused.
    return error_answer("no operation behind " + tool + " here");
  }

  std::filesystem::path data_dir_;
  // Null unless the run was started with --engine. Sharing ownership keeps the engine alive for as
  // long as calls may use it.
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

}  // namespace

// Returns 0 when every performed call was answered, 1 when at least one was refused or failed, and
// 2 when the run could not be set up or an argument text could not be parsed. The caller prints
// the usage text on 2.
int run_ops(const mcp::McpRegistry& registry, std::string_view data_dir, bool with_engine,
            std::span<const std::string_view> calls, const Validate& validate) {
  // The texts come in pairs of tool and arguments, so an odd count means that one is missing. This
  // is checked before the core is opened.
  if (calls.empty() || calls.size() % 2 != 0) return 2;
  if (auto initialized = ffi::initialize(data_dir); !initialized) {
    std::cerr << initialized.error().message() << '\n';
    return 2;
  }
  // Asked of the core rather than taken from the command line, so it must follow initialize.
  auto folder = ffi::data_dir();
  if (!folder) return 2;
  std::shared_ptr<audio_engine::RealtimeEngine> engine;
  if (with_engine) {
    engine = audio_engine::running_engine();
    if (!engine) {
      std::cerr << "no realtime engine\n";
      return 2;
    }
  } else {
    // No engine: the operations that ask for the running one find none.
    ::setenv("TORVEX_HEADLESS", "1", 1);
  }
  // The answers keep standard output to themselves: what the operations'
  // own code prints (a job's progress lines) goes to standard error.
  const int answers_fd = ::dup(STDOUT_FILENO);
  std::FILE* answers = answers_fd >= 0 ? ::fdopen(answers_fd, "w") : nullptr;
  // The duplicate made above must exist before this line: from here on descriptor 1 leads to
  // standard error, and only the duplicate still reaches the real output. If either step fails, no
  // call is performed.
  if (answers == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;
  Calls ops(*folder, engine);
  bool refused = false;
  // The signal is looked at between calls, so a call under way is finished first. Calls left out
  // this way do not count as refused.
  for (std::size_t i = 0; i < calls.size() && quit_signals::requested() == 0; i += 2) {
    const std::string tool(calls[i]);
    // Parsed just before its own call, so when the third text is malformed the first two calls
    // have already been performed and answered.
    auto args = mcp_params::parse_arguments(calls[i + 1]);
    if (!args) {
      std::cerr << args.error().message() << '\n';
      return 2;
    }
    const json coerced = registry.coerce_tool_args(tool, *args);
    // validate gets the arguments as parsed because it coerces them itself; the operation below
    // gets the coerced copy.
    auto tier = validate(registry, tool, *args);
    json answer;
    if (!tier) {
      answer = mcp::to_json(tier.error());
    } else {
      answer = ops.call(tool, coerced);
    }
    // Only an object whose sole key is "error" counts as a failure, so a fuller answer, such as a
    // device change that reports a live_error, does not.
    const bool failed = answer.is_object() && answer.size() == 1 && answer.contains("error");
    // Recognises the error object that Calls::call returns when the arguments could not be read.
    const bool unread = answer.is_object() && answer.contains("code") && answer.contains("message");
    if (!tier || failed || unread) refused = true;
    const std::string line = foundation::dump_json(answer) + "\n";
    std::fwrite(line.data(), 1, line.size(), answers);
    // Flushed after each line so that a reader on a pipe gets an answer while later calls are
    // still running.
    std::fflush(answers);
  }
  // Closed before the wait below, so that a reader can see the end of the answers without waiting
  // for the job.
  std::fclose(answers);
  // A job started here runs to its end before the process does; asked to
  // quit, it is cancelled and its end still awaited, so that its library
  // connection is closed before the process ends.
  bool cancelled = false;
  while (const auto job = prep_jobs::active_job_id()) {
    // cancelled becomes true only once cancel_job accepts the request; until then it is asked
    // again on each round, 10 ms apart.
    if (!cancelled && quit_signals::requested() != 0) cancelled = prep_jobs::cancel_job(*job);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Only the calls decide the status. How a background job ended is not part of it.
  return refused ? 1 : 0;
}

}  // namespace torvex::registry_call
