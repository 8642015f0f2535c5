/*
 * Builds the JSON that surfaces hand out as readable resources, along with the list that announces
 * them. The readers draw on the running engine, the shell's mixer values and the library database,
 * and begin with null or empty parts that are filled as each source proves available. The engine
 * is held through a shared pointer for the length of a read. The library path serves both open_db,
 * which reports a failed open to its caller, and the deck reader, which then just leaves the track
 * null.
 */
#include <array>
#include <memory>
#include <utility>

#include "app_paths/app_paths.h"
#include "audio_engine/realtime_engine.h"
#include "engine_types/engine_types.h"
#include "foundation/json.h"
#include "mcp/registry.h"
#include "mcp/resources.h"
#include "mcp_ops/mcp_ops.h"

namespace torvex::mcp {

using audio_engine::EngineDeck;
using nlohmann::json;

namespace {

constexpr std::string_view kLibraryFile = "music_library.db";
// Indexed by the engine deck's index, so the order must follow it: index 2 gives "c".
constexpr std::array<std::string_view, 4> kDeckLetters{"a", "b", "c", "d"};

json snapshot_json(const audio_engine::RealtimeEngine& engine, EngineDeck deck) {
  return foundation::to_json_value(engine.deck_snapshot(deck));
}

}  // namespace

json to_json(const ResourceSpec& spec) {
  return json{{"uri", spec.uri}, {"name", spec.name}, {"description", spec.description}};
}

json to_json(const ResourceTemplateSpec& spec) {
  return json{{"uriTemplate", spec.uri_template}, {"name", spec.name}, {"description", spec.description}};
}

json to_json(const ResourceContents& contents) {
  return json{{"uri", contents.uri}, {"mimeType", contents.mime_type}, {"text", contents.text}};
}

ResourceContents resource_contents_text(std::string uri, json value) {
  std::string text;
  try {
    // The assignment happens only when the strict dump finishes; if it throws, text is still empty
    // for the fallback.
    text = value.dump(2);
  } catch (const json::exception&) {
    // Text that is not UTF-8 cannot be written strictly; the compact form
    // replaces it rather than failing.
    text = foundation::dump_json(value);
  }
  return ResourceContents{std::move(uri), "application/json", std::move(text)};
}

// Each row gives the URI, name and description in that order. The limits mentioned in the
// descriptions are text for the reader; nothing here applies them.
std::vector<ResourceSpec> McpRegistry::resource_specs() const {
  return {
      {"deck://a", "Deck A", "Current deck A playback snapshot."},
      {"deck://b", "Deck B", "Current deck B playback snapshot."},
      {"deck://c", "Deck C", "Current deck C playback snapshot."},
      {"deck://d", "Deck D", "Current deck D playback snapshot."},
      {"mixer://state", "Mixer state", "Mixer state snapshot."},
      {"session://now", "Booth session", "Current booth snapshot for hands-free DJing."},
      {"clips://grid", "Clip grid",
       "Sampler panel state: 16 clip slots (config + live state/progress), global quantize, clip bus gain."},
      {"prep://stats", "Prep library stats",
       "Prep dashboard counters: total tracks and how many are missing BPM/key/fingerprint/enrichment/art."},
      {"library://tracks", "Library tracks",
       "The library ordered by artist/album, capped at the first 500 rows \u2014 page the full library with the "
       "library_all tool."},
  };
}

std::vector<ResourceTemplateSpec> McpRegistry::resource_templates() const {
  return {{"library://search{?q}", "Library search", "Query the library search index with a q parameter."}};
}

std::filesystem::path McpRegistry::db_path(const ShellHandle& shell) const {
  const std::optional<std::filesystem::path> framework = shell.framework_data_dir();
  // An empty folder counts as unknown. The bare file name is a relative path, so it resolves
  // against the process's working directory.
  if (!framework || framework->empty()) return std::filesystem::path(kLibraryFile);
  return app_paths::shared_app_data_dir(*framework) / kLibraryFile;
}

foundation::Result<database::Database, ErrorObject> McpRegistry::open_db(const ShellHandle& shell) const {
  auto db = database::Database::open(db_path(shell));
  if (!db) return internal_error(db.error().to_string(), "db_error");
  // Moves the open connection out, so the caller becomes its owner.
  return std::move(db).value();
}

json McpRegistry::read_deck_resource(const ShellHandle& shell, std::size_t deck_index) const {
  const std::optional<EngineDeck> deck = EngineDeck::from_index(deck_index);
  // All four keys are present from the start, so the object has the same shape on each early
  // return. With an index that from_index rejects, even the deck letter is null.
  json out{{"deck", deck ? json(std::string(kDeckLetters[deck->index()])) : json(nullptr)},
           {"snapshot", nullptr},
           {"stems", nullptr},
           {"track", nullptr}};
  if (!deck) return out;
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return out;
  // One snapshot supplies both the path for the track lookup and the published state, so the two
  // agree even if the deck loads something else meanwhile.
  const audio_engine::DeckRuntimeSnapshot snapshot = engine->deck_snapshot(*deck);
  if (snapshot.track_path) {
    if (auto db = database::Database::open(db_path(shell))) {
      // Two tests are needed: the first for a query that succeeded, the second for a row that was
      // found. Failing either leaves the track null, and the rest is still filled in. The
      // connection is opened only for a deck with a track path and lives no longer than this
      // block.
      if (auto track = db->get_track_by_path(*snapshot.track_path); track && *track) {
        out["track"] = foundation::to_json_value(**track);
      }
    }
  }
  out["snapshot"] = foundation::to_json_value(snapshot);
  out["stems"] = mcp_ops::stems_json(*engine, *deck);
  return out;
}

json McpRegistry::read_mixer_state(const ShellHandle& shell) const {
  const std::optional<ShellMixerValues> mixer = shell.mixer_values();
  if (!mixer) return json::object();
  return json{
      {"crossfader_position", static_cast<double>(mixer->crossfader_position)},
      {"crossfader_curve", std::string(mcp_params::wire_name(mixer->crossfader_curve))},
      {"master_volume", static_cast<double>(mixer->master_volume)},
      {"master_cue_mix", static_cast<double>(mixer->master_cue_mix)},
      {"deck_a", foundation::to_json_value(mixer->deck_a)},
      {"deck_b", foundation::to_json_value(mixer->deck_b)},
  };
}

json McpRegistry::read_session_now(const ShellHandle& shell) const {
  // The engine's keys start as null and stay so when no engine runs. The order of the later
  // assignments does not show in the output, because this JSON type sorts its keys.
  json out{{"deck_a", nullptr}, {"deck_b", nullptr},         {"deck_c", nullptr},
           {"deck_d", nullptr}, {"realtime_stats", nullptr}, {"stems", nullptr}};
  // One engine handle for the whole value.
  if (const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine()) {
    // The deck snapshots are taken one after another, so they need not describe the same instant.
    out["deck_a"] = snapshot_json(*engine, EngineDeck::A);
    out["deck_b"] = snapshot_json(*engine, EngineDeck::B);
    // Stems are given for decks a and b only, while all four decks get a snapshot.
    out["stems"] = json{{"deck_a", mcp_ops::stems_json(*engine, EngineDeck::A)},
                        {"deck_b", mcp_ops::stems_json(*engine, EngineDeck::B)}};
    out["deck_c"] = snapshot_json(*engine, EngineDeck::C);
    out["deck_d"] = snapshot_json(*engine, EngineDeck::D);
    out["realtime_stats"] = foundation::to_json_value(engine->stats());
  }
  // Set outside the engine block, so the mixer is reported with or without a running engine.
  out["mixer"] = read_mixer_state(shell);
  return out;
}

}  // namespace torvex::mcp
