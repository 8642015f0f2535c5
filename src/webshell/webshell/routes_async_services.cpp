// The asynchronous commands that reach past the library: MusicBrainz, the
// exports to other DJ programs, tag writing into audio files and the
// shell's own MCP server.

#include <cstdint>
#include <string>

#include "export_commands/export_commands.h"
#include "mcp/status.h"
#include "musicbrainz_commands/musicbrainz_commands.h"
#include "shell_mcp/shell_mcp.h"
#include "tag_commands/tag_commands.h"
#include "webshell/arg_reader.h"
#include "webshell/routes_async.h"
#include "webshell/routes_async_args.h"

namespace torvex::webshell::routes {

using musicbrainz_commands::MusicBrainzState;
using std::int64_t;
using std::string;

namespace {

// The MCP server's status as its commands answer it.
CommandAnswer mcp_answer(const foundation::Result<mcp::McpStatus, std::string>& status) {
  // The error is a string and becomes the answer as text, while a status becomes JSON. Returning
  // early also keeps *status from being read when the result holds no value.
  if (!status) return status.error();
  return mcp::to_json(*status);
}

}  // namespace

// ---- MusicBrainz: one client, one request at a time

void route_lookup_musicbrainz(const ShellHandle& shell, Invocation& call) {
  // The first template type is the shared state, not a JSON argument. It is looked up under its
  // own name, "state", so the list {"id"} pairs with int64_t alone and the lambda receives the
  // state ahead of the arguments.
  with_state_args<MusicBrainzState, int64_t>(shell, call, "state", {"id"}, [&](MusicBrainzState& state, int64_t id) {
    return musicbrainz_commands::lookup_musicbrainz(shell, state, id);
  });
}

void route_lookup_recording_by_id(const ShellHandle& shell, Invocation& call) {
  // The lambda captures nothing because this lookup needs only the shared state and the id it was
  // given; no shell handle reaches it.
  with_state_args<MusicBrainzState, string>(shell, call, "state", {"mbid"},
                                            [](MusicBrainzState& state, const string& mbid) {
                                              return musicbrainz_commands::lookup_recording_by_id(state, mbid);
                                            });
}

void route_search_musicbrainz(const ShellHandle& shell, Invocation& call) {
  // The limit is a 32-bit unsigned number here, narrower than the 64-bit limit of
  // route_get_recent_plays. Query and limit go on unchanged.
  with_state_args<MusicBrainzState, string, std::uint32_t>(
      shell, call, "state", {"query", "limit"}, [](MusicBrainzState& state, const string& query, std::uint32_t limit) {
        return musicbrainz_commands::search_musicbrainz(state, query, limit);
      });
}

void route_update_track_from_musicbrainz(const ShellHandle& shell, Invocation& call) {
  // This one needs both the shell handle and the shared state. The numeric id comes first and the
  // MusicBrainz id second; their different types make a swap in the lambda fail to compile.
  with_state_args<MusicBrainzState, int64_t, string>(
      shell, call, "state", {"id", "mbid"}, [&](MusicBrainzState& state, int64_t id, const string& mbid) {
        return musicbrainz_commands::update_track_from_musicbrainz(shell, state, id, mbid);
      });
}

void route_enrich_library(const ShellHandle& shell, Invocation& call) {
  // The empty name list matches the type list, which holds nothing after the state.
  with_state_args<MusicBrainzState>(shell, call, "state", {}, [&](MusicBrainzState& state) {
    return musicbrainz_commands::enrich_library(shell, state);
  });
}

void route_get_enrichment_stats(const ShellHandle& shell, Invocation& call) {
  // The statistics take only the shell handle, so this command does not look up MusicBrainzState
  // and does not depend on it being there.
  call.answer(musicbrainz_commands::get_enrichment_stats(shell));
}

void route_get_musicbrainz_metadata(const ShellHandle& shell, Invocation& call) {
  // Reading stored metadata goes through with_args, not with_state_args: it works without the
  // shared state, as does clearing the id below.
  with_args<int64_t>(shell, call, {"id"},
                     [&](int64_t id) { return musicbrainz_commands::get_musicbrainz_metadata(shell, id); });
}

void route_clear_musicbrainz_id(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"id"},
                     [&](int64_t id) { return musicbrainz_commands::clear_musicbrainz_id(shell, id); });
}

// ---- Export

void route_get_export_formats(const ShellHandle&, Invocation& call) {
  call.answer(export_commands::get_export_formats());
}

// The configuration is read before the shared library is looked for; the
// export finds the library in the same registry.
void route_export_library(const ShellHandle& shell, Invocation& call) {
  ArgReader args(shell, call);
  // get_text is given the reader that turns the argument into a configuration. The result may be
  // dereferenced only after the check of args.failed() below.
  auto config = args.get_text("config", &export_commands::read_export_config);
  // The state is not handed to export_library, so this lookup matters only through what it records
  // in args. Removing it would let the export start without that check.
  auto database = args.state<export_commands::ExportDatabaseState>("dbState");
  // This must stand between the reads and *config. A call ends in either the rejection or the
  // answer, never both, because the rejection returns.
  if (args.failed()) return args.reject(call);
  call.answer(export_commands::export_library(shell, *config));
}

void route_get_suggested_filename(const ShellHandle& shell, Invocation& call) {
  // The suggestion depends on the format text alone, so nothing is captured.
  with_args<string>(shell, call, {"format"},
                    [](const string& format) { return export_commands::get_suggested_filename(format); });
}

// ---- Tags

void route_update_track_tags(const ShellHandle& shell, Invocation& call) {
  // The whole request sits under the single key "request"; its fields are not arguments of their
  // own. The single update receives no shell handle, while the batch below does.
  with_args<tag_commands::UpdateTagsRequest>(
      shell, call, {"request"},
      [](const tag_commands::UpdateTagsRequest& request) { return tag_commands::update_track_tags(request); });
}

void route_batch_update_tags(const ShellHandle& shell, Invocation& call) {
  with_args<tag_commands::BatchUpdateTagsRequest>(shell, call, {"request"},
                                                  [&](const tag_commands::BatchUpdateTagsRequest& request) {
                                                    return tag_commands::batch_update_tags(shell, request);
                                                  });
}

// ---- MCP server: each command finds the controller itself

void route_get_mcp_status(const ShellHandle& shell, Invocation& call) {
  // The three MCP commands answer through mcp_answer, so a status has the same JSON form whichever
  // of them produced it.
  call.answer(mcp_answer(mcp::get_mcp_status(shell)));
}

void route_set_mcp_enabled(const ShellHandle& shell, Invocation& call) {
  // The setter's own result is answered as a status, so the caller can refresh its display from
  // this reply without a second call to route_get_mcp_status.
  with_args<bool>(shell, call, {"enabled"},
                  [&](bool enabled) { return mcp_answer(mcp::set_mcp_enabled(shell, enabled)); });
}

void route_set_mcp_token_revealed(const ShellHandle& shell, Invocation& call) {
  // The wanted state is given outright, not toggled, so repeating a call asks for the same state
  // again.
  with_args<bool>(shell, call, {"revealed"},
                  [&](bool revealed) { return mcp_answer(mcp::set_mcp_token_revealed(shell, revealed)); });
}

}  // namespace torvex::webshell::routes
