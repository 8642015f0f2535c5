// The asynchronous commands over the library's own tables: the query
// search with its saved searches and history, the duplicate review, the
// artwork cache and the statistics.

#include <cstdint>
#include <optional>
#include <string>

#include "album_art_commands/album_art_commands.h"
#include "duplicate_commands/duplicate_commands.h"
#include "search_commands/search_commands.h"
#include "stats_commands/stats_commands.h"
#include "webshell/routes_async.h"
#include "webshell/routes_async_args.h"

namespace torvex::webshell::routes {

using search_commands::SearchState;
using std::int64_t;
using std::optional;
using std::string;

// ---- Search

void route_execute_search(const ShellHandle& shell, Invocation& call) {
  // The rejection for a missing state names `searchState` here, not `state` as in the deck bodies.
  // That text reaches the front end, so the name is part of what callers see.
  with_state_args<SearchState, string>(
      shell, call, "searchState", {"query"},
      [](SearchState& state, const string& query) { return search_commands::execute_search(state, query); });
}

// Saving goes through `shell` and does not need SearchState, so it has no state rejection of its
// own. Name and query are both texts and would swap silently if their keys changed places.
void route_save_search(const ShellHandle& shell, Invocation& call) {
  with_args<string, string, optional<string>>(
      shell, call, {"name", "query", "description"},
      [&](const string& name, const string& query, optional<string> description) {
        return search_commands::save_search(shell, name, query, std::move(description));
      });
}

// With no arguments and no state to take, the body skips the argument reader and answers directly.
// The operation finishes before `answer` is entered.
void route_get_saved_searches(const ShellHandle& shell, Invocation& call) {
  call.answer(search_commands::get_saved_searches(shell));
}

void route_delete_saved_search(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"id"}, [&](int64_t id) { return search_commands::delete_saved_search(shell, id); });
}

// The id is a signed 64-bit number, as in route_delete_saved_search. Running a search does not
// call this; the caller has to send the command itself.
void route_increment_search_use_count(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"id"},
                     [&](int64_t id) { return search_commands::increment_search_use_count(shell, id); });
}

// The limit is required and unsigned, with no default, unlike the optional one in
// route_get_top_tracks.
void route_get_search_history(const ShellHandle& shell, Invocation& call) {
  with_args<std::uint64_t>(shell, call, {"limit"},
                           [&](std::uint64_t limit) { return search_commands::get_search_history(shell, limit); });
}

void route_clear_search_history(const ShellHandle& shell, Invocation& call) {
  call.answer(search_commands::clear_search_history(shell));
}

// The cache is cleared through SearchState, the history above through `shell`. Neither command
// runs the other, so clearing both takes two calls.
void route_clear_search_cache(const ShellHandle& shell, Invocation& call) {
  with_state_args<SearchState>(shell, call, "searchState", {},
                               [](SearchState& state) { return search_commands::clear_search_cache(state); });
}

// The lambda captures nothing: validation gets only the text, so it works even when no SearchState
// is registered.
void route_validate_search_query(const ShellHandle& shell, Invocation& call) {
  with_args<string>(shell, call, {"query"},
                    [](const string& query) { return search_commands::validate_search_query(query); });
}

// ---- Duplicates: group and track ids are texts

void route_scan_for_duplicates(const ShellHandle& shell, Invocation& call) {
  // The whole configuration is read as one value under `config`. When it is absent the empty
  // optional is passed on, so this body picks no defaults.
  with_args<optional<duplicates::DuplicateConfig>>(shell, call, {"config"},
                                                   [&](const optional<duplicates::DuplicateConfig>& config) {
                                                     return duplicate_commands::scan_for_duplicates(shell, config);
                                                   });
}

// The filter is handed on as the optional itself, so no filter and an empty text remain different
// requests.
void route_get_duplicate_groups(const ShellHandle& shell, Invocation& call) {
  with_args<optional<string>>(shell, call, {"statusFilter"}, [&](const optional<string>& status_filter) {
    return duplicate_commands::get_duplicate_groups(shell, status_filter);
  });
}

// Both ids are texts, so a swap of the two keys would compile and pass the track to keep as the
// group.
void route_resolve_duplicate_group(const ShellHandle& shell, Invocation& call) {
  with_args<string, string>(shell, call, {"groupId", "keepTrackId"},
                            [&](const string& group_id, const string& keep_track_id) {
                              return duplicate_commands::resolve_duplicate_group(shell, group_id, keep_track_id);
                            });
}

void route_dismiss_duplicate_group(const ShellHandle& shell, Invocation& call) {
  with_args<string>(shell, call, {"groupId"}, [&](const string& group_id) {
    return duplicate_commands::dismiss_duplicate_group(shell, group_id);
  });
}

void route_get_duplicate_stats(const ShellHandle& shell, Invocation& call) {
  call.answer(duplicate_commands::get_duplicate_stats(shell));
}

void route_get_duplicate_group_details(const ShellHandle& shell, Invocation& call) {
  with_args<string>(shell, call, {"groupId"}, [&](const string& group_id) {
    return duplicate_commands::get_duplicate_group_details(shell, group_id);
  });
}

void route_clear_duplicate_results(const ShellHandle& shell, Invocation& call) {
  call.answer(duplicate_commands::clear_duplicate_results(shell));
}

// ---- Album art: each command finds AlbumArtState itself

void route_extract_and_cache_art(const ShellHandle& shell, Invocation& call) {
  // The id here is a 64-bit number, not a text as in the duplicate commands, so the two kinds of
  // id cannot be read the same way.
  with_args<int64_t>(shell, call, {"id"},
                     [&](int64_t id) { return album_art_commands::extract_and_cache_art(shell, id); });
}

// The size is a text that is not checked here, and a bad one is answered by the artwork layer.
void route_get_album_art_path(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t, string>(shell, call, {"id", "size"}, [&](int64_t id, const string& size) {
    return album_art_commands::get_album_art_path(shell, id, size);
  });
}

void route_cache_library_art(const ShellHandle& shell, Invocation& call) {
  call.answer(album_art_commands::cache_library_art(shell));
}

void route_cleanup_album_art_cache(const ShellHandle& shell, Invocation& call) {
  call.answer(album_art_commands::cleanup_album_art_cache(shell));
}

void route_get_album_art_stats(const ShellHandle& shell, Invocation& call) {
  call.answer(album_art_commands::get_album_art_stats(shell));
}

void route_list_cached_art(const ShellHandle& shell, Invocation& call) {
  call.answer(album_art_commands::list_cached_art(shell));
}

// ---- Statistics: an absent bin size or limit is the layer's default

void route_get_library_statistics(const ShellHandle& shell, Invocation& call) {
  // Defaults are filled in only for absent values. A call with bin size 5 and no `forceRecalc`
  // becomes get_library_statistics(shell, 5.0, false), while a bin size of 0 is passed on as 0.
  with_args<optional<double>, optional<bool>>(
      shell, call, {"binSize", "forceRecalc"}, [&](optional<double> bin_size, optional<bool> force_recalc) {
        return stats_commands::get_library_statistics(shell, bin_size.value_or(stats_commands::kDefaultBinSize),
                                                      force_recalc.value_or(false));
      });
}

// The fallback is the same constant as in route_get_library_statistics. Keep them alike, or the
// two commands would use different bins for callers that send none.
void route_get_bpm_distribution(const ShellHandle& shell, Invocation& call) {
  with_args<optional<double>>(shell, call, {"binSize"}, [&](optional<double> bin_size) {
    return stats_commands::get_bpm_distribution(shell, bin_size.value_or(stats_commands::kDefaultBinSize));
  });
}

void route_get_key_distribution(const ShellHandle& shell, Invocation& call) {
  call.answer(stats_commands::get_key_distribution(shell));
}

void route_get_genre_breakdown(const ShellHandle& shell, Invocation& call) {
  call.answer(stats_commands::get_genre_breakdown(shell));
}

void route_get_energy_distribution(const ShellHandle& shell, Invocation& call) {
  call.answer(stats_commands::get_energy_distribution(shell));
}

void route_get_timeline_stats(const ShellHandle& shell, Invocation& call) {
  call.answer(stats_commands::get_timeline_stats(shell));
}

// An absent limit becomes kDefaultTopTracks, but an explicit 0 is a present value and is passed on
// as 0.
void route_get_top_tracks(const ShellHandle& shell, Invocation& call) {
  with_args<optional<std::uint64_t>>(shell, call, {"limit"}, [&](optional<std::uint64_t> limit) {
    return stats_commands::get_top_tracks(shell, limit.value_or(stats_commands::kDefaultTopTracks));
  });
}

// This runs the invalidation alone and requests no new statistics. A caller that wants fresh
// figures sends another command afterwards, or uses `forceRecalc` on the library statistics.
void route_invalidate_statistics_cache(const ShellHandle& shell, Invocation& call) {
  call.answer(stats_commands::invalidate_statistics_cache(shell));
}

void route_is_statistics_cache_valid(const ShellHandle& shell, Invocation& call) {
  call.answer(stats_commands::is_statistics_cache_valid(shell));
}

void route_get_statistics_metadata(const ShellHandle& shell, Invocation& call) {
  call.answer(stats_commands::get_statistics_metadata(shell));
}

}  // namespace torvex::webshell::routes
