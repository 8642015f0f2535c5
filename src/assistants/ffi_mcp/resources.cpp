// resources/read of the local server, from the live core.

#include <array>

#include "ffi/clip_ops.h"
#include "ffi/library.h"
#include "ffi/session_snapshot.h"
#include "ffi_common/core_state.h"
#include "ffi_mcp/ffi_mcp.h"
#include "foundation/uri.h"
#include "foundation/utf8.h"
#include "mcp/resources.h"
#include "mcp_ops/mcp_ops.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::ffi_mcp {

namespace {

using nlohmann::json;
using mcp_protocol::RpcError;

constexpr std::string_view kSearchPrefix = "library://search?q=";

// JSON-RPC's internal error code goes with every failure built here; the word in the data is what
// lets a client tell a deck failure from a database one without reading the message.
RpcError failure(std::string message, std::string_view word) {
  return RpcError{-32603, std::move(message), json{{"code", word}}};
}

// An operation's text as JSON; text that is not JSON is kept under "raw".
json parsed(const std::string& text) {
  // With exceptions off, bad text comes back as a discarded value instead of a throw.
  auto value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return json{{"raw", text}};
  return value;
}

mcp_protocol::RpcResult<json> contents(std::string_view uri, json value) {
  return mcp::to_json(mcp::resource_contents_text(std::string(uri), std::move(value)));
}

}  // namespace

mcp_protocol::RpcResult<json> read_resource_local(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kDecks = {"deck://a", "deck://b", "deck://c", "deck://d"};
  for (auto deck : kDecks) {
    if (uri != deck) continue;
    auto snapshot = ffi::ffi_deck_snapshot(uri.substr(7));
    if (!snapshot) return failure(snapshot.error().to_string(), "engine_error");
    return contents(uri, parsed(*snapshot));
  }
  if (uri == "clips://grid") return contents(uri, ffi::clips_state_or_unavailable());
  if (uri == "prep://stats" || uri == "library://tracks") {
    auto db = ffi::database();
    if (!db) return failure(db.error().to_string(), "db_error");
    if (uri == "prep://stats") {
      auto stats = prep_jobs::library_stats(*db);
      if (!stats) return failure(stats.error().to_string(), "db_error");
      return contents(uri, std::move(*stats));
    }
    auto tracks = db->get_all_tracks();
    if (!tracks) return failure(tracks.error().to_string(), "db_error");
    return contents(uri, mcp_ops::page_tracks(std::move(*tracks), 0, 500));
  }
  if (uri == "mixer://state") {
    const auto snapshot = parsed(ffi::ffi_session_snapshot());
    // The checks must precede the lookup, since a const json must not be indexed with a missing
    // key. Text that was not JSON arrives as an object with only "raw", so both members are then
    // null.
    auto member = [&](const char* key) {
      return snapshot.is_object() && snapshot.contains(key) ? snapshot[key] : json(nullptr);
    };
    return contents(uri, json{{"effects", member("effects")}, {"params", member("params")}});
  }
  if (uri == "session://now") return contents(uri, parsed(ffi::ffi_session_snapshot()));
  // substr stops at the end of the text, so an address shorter than the prefix compares unequal
  // and does not throw.
  if (uri.substr(0, kSearchPrefix.size()) == kSearchPrefix) {
    const auto query = foundation::percent_decode(uri.substr(kSearchPrefix.size()));
    // Decoding can yield any bytes, %FF for one, so the check has to follow it. A truthy answer
    // means the text was refused.
    if (foundation::validate_utf8(query))
      return RpcError{-32602, "invalid resource query", json{{"code", "validation_error"}}};
    auto found = ffi::ffi_library_search(query);
    if (!found) return failure(found.error().to_string(), "db_error");
    return contents(uri, parsed(*found));
  }
  return RpcError{-32002, "Unknown resource: " + std::string(uri),
                  json{{"code", "resource_not_found"}, {"resource", uri}}};
}

}  // namespace torvex::ffi_mcp
