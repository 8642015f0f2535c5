// The protocol handler of every session and the resources it reads.

#include <array>
#include <exception>

#include "database/database.h"
#include "ffi/clip_ops.h"
#include "foundation/uri.h"
#include "foundation/utf8.h"
#include "mcp_ops/mcp_ops.h"
#include "prep_jobs/prep_jobs.h"
#include "shell_mcp/shell_mcp.h"

namespace torvex::mcp {

namespace {

using nlohmann::json;
using mcp_protocol::RpcError;

constexpr std::string_view kSearchPrefix = "library://search?q=";

// Consumes the handler's error: the message and data are moved out and the code is copied, so the
// ErrorObject must not be read after the call.
RpcError rpc(ErrorObject&& error) { return RpcError{error.code, std::move(error.message), std::move(error.data)}; }

// The library search the search URIs run: a query blank after trimming finds
// nothing without opening the library.
foundation::Result<json, std::string> search_tracks(const webshell::ShellHandle& app, const std::string& query) {
  // find_first_not_of gives npos both for an empty string and for one of blanks alone, so "" and "
  // \t " both count as blank.
  const bool blank = query.find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank) return json::array();
  auto db = webshell::open_library(app, webshell::kCreatingOpener);
  if (!db) return std::move(db).error();
  // The query goes in as it came: blanks decide only whether to search and are not cut off, so "
  // house" is searched with its leading space.
  auto found = db->search_tracks(query);
  if (!found) return "Failed to search tracks: " + found.error().to_string();
  json tracks = json::array();
  for (const auto& track : *found) tracks.push_back(foundation::to_json_value(track));
  return tracks;
}

}  // namespace

json McpServer::capabilities() const {
  // In these nested braces each inner list that starts with a string becomes a key and its value,
  // giving an object for "resources" and one for "tools". Removing a pair of braces changes the
  // JSON's shape.
  return {{"resources", {{"listChanged", true}}}, {"tools", {{"listChanged", true}}}};
}

json McpServer::list_tools() const {
  json out = json::array();
  for (const auto& spec : registry_.tool_specs()) out.push_back(json(to_json(spec)));
  return out;
}

bool McpServer::has_tool(std::string_view name) const { return find_tool(name) != nullptr; }

mcp_protocol::RpcResult<json> McpServer::call_tool(std::string_view name, const json& arguments) const {
  // Stands in when the caller has no client to notify: each notification is refused with false and
  // the tool call still runs through the same path as call_tool_from.
  class Silent : public mcp_protocol::Peer {
   public:
    bool notify(std::string_view, const json&) override { return false; }
  } silent;
  return call_tool_from(name, arguments, silent);
}

mcp_protocol::RpcResult<json> McpServer::call_tool_from(std::string_view name, const json& arguments,
                                                        mcp_protocol::Peer& peer) const {
  // dispatch hands back either the tool's JSON or an ErrorObject, and the error's code alone
  // decides below whether the client sees a completed call or a failed request.
  auto answer = dispatch(registry_, app_, name, arguments, peer);
  if (answer) return to_json(structured(std::move(*answer)));
  // Operation failures complete the call with an error result; unknown
  // tools and refused arguments are the request's error.
  if (answer.error().code == kInternalErrorCode) return to_json(tool_error_result(std::move(answer).error()));
  return rpc(std::move(answer).error());
}

json McpServer::list_resources() const {
  json out = json::array();
  for (const auto& spec : registry_.resource_specs()) out.push_back(to_json(spec));
  return out;
}

json McpServer::list_resource_templates() const {
  json out = json::array();
  for (const auto& spec : registry_.resource_templates()) out.push_back(to_json(spec));
  return out;
}

// Unlike call_tool_from, turns every failure into a request error; no error is wrapped as a result
// here.
mcp_protocol::RpcResult<json> McpServer::read_resource(std::string_view uri) const {
  auto contents = read_resource_contents(app_, registry_, uri);
  if (!contents) return rpc(std::move(contents).error());
  return to_json(*contents);
}

foundation::Result<ResourceContents, ErrorObject> read_resource_contents(const webshell::ShellHandle& app,
                                                                         const McpRegistry& registry,
                                                                         std::string_view uri) {
  const ShellAccess shell(app);
  // An owned copy, because uri is only a view of the caller's characters while the contents and
  // error data need a string.
  const std::string text(uri);
  static constexpr std::array<std::string_view, 4> kDecks = {"deck://a", "deck://b", "deck://c", "deck://d"};
  for (std::size_t i = 0; i < kDecks.size(); ++i) {
    if (uri == kDecks[i]) return resource_contents_text(text, registry.read_deck_resource(shell, i));
  }
  if (uri == "mixer://state") return resource_contents_text(text, registry.read_mixer_state(shell));
  if (uri == "session://now") return resource_contents_text(text, registry.read_session_now(shell));
  if (uri == "clips://grid") return resource_contents_text(text, ffi::clips_state_or_unavailable());
  // The two URIs share one branch because both need the library open; the inner test then picks
  // which is read.
  if (uri == "prep://stats" || uri == "library://tracks") {
    auto db = registry.open_db(shell);
    if (!db) return resource_error(uri, std::move(db).error().message);
    if (uri == "prep://stats") {
      auto stats = prep_jobs::library_stats(*db);
      if (!stats) return resource_error(uri, stats.error().to_string());
      return resource_contents_text(text, std::move(*stats));
    }
    // The whole track list is loaded before page_tracks receives it with 0 and 500, so the cost of
    // a read grows with the library.
    auto tracks = db->get_all_tracks();
    if (!tracks) return resource_error(uri, tracks.error().to_string());
    return resource_contents_text(text, mcp_ops::page_tracks(std::move(*tracks), 0, 500));
  }
  if (uri.size() >= kSearchPrefix.size() && uri.substr(0, kSearchPrefix.size()) == kSearchPrefix) {
    std::string_view raw = uri;
    while (raw.substr(0, kSearchPrefix.size()) == kSearchPrefix) raw.remove_prefix(kSearchPrefix.size());
    const std::string query = foundation::percent_decode(raw);
    if (foundation::validate_utf8(query)) {
      return app_error(kResourceErrorCode, "invalid resource query", "validation_error", json{{"resource", text}});
    }
    auto found = search_tracks(app, query);
    if (!found) return resource_error(uri, std::move(found).error());
    // Echoes the decoded query, so "deep%20house" in the URI comes back as "deep house" beside its
    // tracks.
    return resource_contents_text(text, json{{"query", query}, {"tracks", std::move(*found)}});
  }
  return ErrorObject{kResourceErrorCode, "Unknown resource: " + text,
                     json{{"code", "resource_not_found"}, {"resource", text}}};
}

}  // namespace torvex::mcp
