/*
 * Edits crates, track tags and colours through the database handle and builds the JSON answers
 * that describe them. Manual crates have stored members, smart crates have rules kept as JSON
 * text, and is_smart decides which of the two is read. New rules go through parse_rules before
 * they are stored or queried; stored rules are parsed again from their text whenever they are
 * counted or run. Database errors are passed on as text, often with a prefix that says which step
 * failed. No state is kept here between calls.
 */
#include "crate_ops/crate_ops.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "foundation/json.h"
#include "foundation/unicode.h"

namespace torvex::crate_ops {

using foundation::Error;
using foundation::Result;

namespace {

// Both bounds are inclusive and apply to crate and track colours alike. color_error prints them,
// so the message follows a change made here.
constexpr std::int64_t kColorMin = 1;
constexpr std::int64_t kColorMax = 7;

Error color_error(std::int64_t value) {
  return Error(fmt::format("color must be {}-{} (got {})", kColorMin, kColorMax, value));
}

bool color_in_range(std::int64_t value) { return value >= kColorMin && value <= kColorMax; }

// The name without leading and trailing Unicode white space.
std::string trim(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

Result<models::Crate> read_crate(const database::Database& db, std::int64_t id) {
  auto crate = db.get_crate(id);
  if (!crate) return Error(fmt::format("crate {} not found: {}", id, crate.error().to_string()));
  return std::move(crate).value();
}

nlohmann::json tracks_json(const std::vector<models::Track>& tracks) {
  // Starts as an array so that an empty list is written as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : tracks) out.push_back(foundation::to_json_value(t));
  return out;
}

nlohmann::json optional_json(const std::optional<std::int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

Result<smart_playlist::RuleNode> parse_rules(const nlohmann::json& rules) {
  // Deserialising shows that the JSON has the shape of a rule tree, and the validation after it
  // that the tree compiles. The two error prefixes tell the caller which step refused.
  auto tree = smart_playlist::RuleNode::deserialize_value(rules);
  if (!tree) return Error("invalid rules JSON: " + tree.error().to_string());
  if (auto ok = smart_playlist::validate_rule_syntax(*tree); !ok) {
    return Error("rules do not compile: " + ok.error().to_string());
  }
  return std::move(tree).value();
}

// Everything is checked before the single write, so a refusal stores nothing. The checks run in
// the order name, parent, colour, rules, and the first failure is the one reported.
Result<std::int64_t> create_crate(const database::Database& db, std::string_view name,
                                  std::optional<std::int64_t> parent_id, std::optional<std::int64_t> color,
                                  const std::optional<nlohmann::json>& rules) {
  const std::string trimmed = trim(name);
  if (trimmed.empty()) return Error("crate name must not be empty");
  if (parent_id) {
    if (auto parent = db.get_crate(*parent_id); !parent) {
      return Error(fmt::format("parent crate {} not found: {}", *parent_id, parent.error().to_string()));
    }
  }
  if (color && !color_in_range(*color)) return color_error(*color);
  std::optional<std::string> rules_text;
  if (rules) {
    if (auto tree = parse_rules(*rules); !tree) return tree.error();
    // The stored text is the caller's JSON written out again; the parsed tree serves only as a
    // check.
    rules_text = foundation::dump_json(*rules);
  }
  // The view points into rules_text, which has to stay alive until the call returns.
  auto id = db.create_crate(trimmed, parent_id, color,
                            rules_text ? std::optional<std::string_view>(*rules_text) : std::nullopt);
  if (!id) return Error(id.error().to_string());
  return *id;
}

// An absent field leaves that property alone. A parent or colour that is present but holds no
// number clears it: the crate moves to the top level or loses its colour. Each part is checked
// just before its own write, in the order name, parent, colour, rules, and the first failure ends
// the call.
Result<void> update_crate(const database::Database& db, std::int64_t crate_id, const CrateUpdate& changes) {
  if (!changes.name && !changes.parent && !changes.color && !changes.rules) return Error("nothing to update");
  auto crate = read_crate(db, crate_id);
  if (!crate) return crate.error();

  if (changes.name) {
    const std::string trimmed = trim(*changes.name);
    if (trimmed.empty()) return Error("crate name must not be empty");
    if (auto r = db.rename_crate(crate_id, trimmed); !r) return Error(r.error().to_string());
  }

  if (changes.parent) {
    if (const auto* parent_id = std::get_if<std::int64_t>(&*changes.parent)) {
      if (auto parent = db.get_crate(*parent_id); !parent) {
        return Error(fmt::format("parent crate {} not found: {}", *parent_id, parent.error().to_string()));
      }
      // Asks whether the new parent is the crate itself or lies below it, since such a move would
      // close a loop. With crate 1 above 2 above 3, moving 1 under 3 is refused, while moving 3
      // under 1 is allowed.
      auto loop = db.is_crate_or_descendant(*parent_id, crate_id);
      if (!loop) return Error(loop.error().to_string());
      if (*loop) return Error("cannot move a crate into itself or its descendants");
      if (auto r = db.move_crate(crate_id, *parent_id); !r) return Error(r.error().to_string());
    } else {
      if (auto r = db.move_crate(crate_id, std::nullopt); !r) return Error(r.error().to_string());
    }
  }

  if (changes.color) {
    std::optional<std::int64_t> color;
    if (const auto* value = std::get_if<std::int64_t>(&*changes.color)) {
      if (!color_in_range(*value)) return color_error(*value);
      color = *value;
    }
    if (auto r = db.set_crate_color(crate_id, color); !r) return Error(r.error().to_string());
  }

  if (changes.rules) {
    // Rules cannot turn a manual crate into a smart one; is_smart comes from the crate read at the
    // start.
    if (!crate->is_smart) {
      return Error("this is a manual crate; rules only apply to smart crates (create one with rules)");
    }
    if (auto tree = parse_rules(*changes.rules); !tree) return tree.error();
    const std::string text = foundation::dump_json(*changes.rules);
    if (auto r = db.set_crate_rules(crate_id, text); !r) return Error(r.error().to_string());
  }
  return {};
}

Result<void> delete_crate(const database::Database& db, std::int64_t crate_id) {
  if (auto crate = read_crate(db, crate_id); !crate) return crate.error();
  if (auto r = db.delete_crate(crate_id); !r) return Error(r.error().to_string());
  return {};
}

// Gate for the functions that change membership. They call it before looking at their track list,
// so a smart crate is refused as such even when the list is wrong too.
Result<void> require_manual_crate(const database::Database& db, std::int64_t crate_id) {
  auto crate = read_crate(db, crate_id);
  if (!crate) return crate.error();
  if (crate->is_smart) return Error("smart crates are rule-driven; edit the rules instead of the membership");
  return {};
}

Result<void> crate_edit_tracks(const database::Database& db, std::int64_t crate_id, EditAction action,
                               const std::vector<std::int64_t>& track_ids) {
  if (auto ok = require_manual_crate(db, crate_id); !ok) return ok;
  if (track_ids.empty()) return Error("trackIds must not be empty");
  auto r = action == EditAction::Add ? db.add_tracks_to_crate(crate_id, track_ids)
                                     : db.remove_tracks_from_crate(crate_id, track_ids);
  if (!r) return Error(r.error().to_string());
  return {};
}

Result<void> crate_reorder(const database::Database& db, std::int64_t crate_id,
                           const std::vector<std::int64_t>& ordered_track_ids) {
  if (auto ok = require_manual_crate(db, crate_id); !ok) return ok;
  auto members = db.get_crate_track_ids(crate_id);
  if (!members) return Error(members.error().to_string());
  // Sorted copies are compared, so order does not matter but repeats do: for members 3, 5 and 9,
  // the list 9, 3, 3 is refused, as is one with a missing or foreign id. ordered_track_ids itself
  // keeps the wanted order.
  auto have = *members;
  auto given = ordered_track_ids;
  std::sort(have.begin(), have.end());
  std::sort(given.begin(), given.end());
  if (have != given) {
    return Error(fmt::format("orderedTrackIds must be exactly the crate's member set ({} members, got {})", have.size(),
                             given.size()));
  }
  std::vector<std::pair<std::int64_t, std::int32_t>> positions;
  positions.reserve(ordered_track_ids.size());
  for (std::size_t k = 0; k < ordered_track_ids.size(); ++k) {
    // Positions count from 0: the order 9, 3, 5 becomes (9, 0), (3, 1), (5, 2).
    positions.emplace_back(ordered_track_ids[k], static_cast<std::int32_t>(k));
  }
  if (auto r = db.reorder_crate_tracks(crate_id, positions); !r) return Error(r.error().to_string());
  return {};
}

// Runs rules from their stored text. The error prefixes separate text that cannot be parsed from a
// tree that cannot be run.
Result<std::vector<models::Track>> evaluate_rules_json(const database::Database& db, std::string_view rules_json) {
  auto tree = smart_playlist::RuleNode::deserialize(rules_json);
  if (!tree) return Error("cannot parse crate rules: " + tree.error().to_string());
  auto tracks = smart_playlist::evaluate_rules(*tree, db);
  if (!tracks) return Error("cannot evaluate rules: " + tracks.error().to_string());
  return std::move(tracks).value();
}

namespace {

// A smart crate's count is the number of tracks its rules select, 0 when
// they cannot be read or run. COUNT(*) of the same condition gives exactly
// the length of the list without reading a single track row, which keeps the
// tree cheap with many smart crates on a large library.
std::int64_t smart_track_count(const database::Database& db, const std::string& rules_json) {
  auto tree = smart_playlist::RuleNode::deserialize(rules_json);
  if (!tree) return 0;
  auto count = smart_playlist::count_matching_tracks(*tree, db);
  return count ? *count : 0;
}

}  // namespace

// Walks down from the top-level crates and writes a flat array, each parent before its children,
// with depth 0 at the top. Order and depth together are enough to draw the tree.
Result<nlohmann::json> crate_tree_json(const database::Database& db) {
  auto crates = db.get_all_crates();
  if (!crates) return Error(crates.error().to_string());
  auto counts = db.crate_track_counts();
  if (!counts) return Error(counts.error().to_string());

  // Children of every crate, in the list's (name) order.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> children;
  std::unordered_map<std::int64_t, std::size_t> index_of;
  std::vector<std::size_t> roots;
  for (std::size_t k = 0; k < crates->size(); ++k) {
    const auto& c = (*crates)[k];
    index_of.emplace(c.id, k);
    if (c.parent_id) {
      children[*c.parent_id].push_back(k);
    } else {
      roots.push_back(k);
    }
  }

  std::vector<std::pair<std::size_t, std::int64_t>> stack;
  // Pushed in reverse because the stack hands back its last entry first, so the first root is
  // listed first.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, 0);
  std::unordered_set<std::int64_t> listed;
  nlohmann::json entries = nlohmann::json::array();
  while (!stack.empty()) {
    // Copied and not bound by reference, since pop_back destroys the entry.
    const auto [index, depth] = stack.back();
    stack.pop_back();
    const auto& c = (*crates)[index];
    if (!listed.insert(c.id).second) continue;

    std::int64_t track_count = 0;
    // A smart crate without rules counts 0, and so does a manual crate that has no entry in
    // counts.
    if (c.is_smart) {
      if (c.rules_json) track_count = smart_track_count(db, *c.rules_json);
    } else if (auto it = counts->find(c.id); it != counts->end()) {
      track_count = it->second;
    }

    entries.push_back({{"color", optional_json(c.color)},
                       {"depth", depth},
                       {"has_rules", c.rules_json.has_value()},
                       {"id", c.id},
                       {"is_smart", c.is_smart},
                       {"name", c.name},
                       {"parent_id", optional_json(c.parent_id)},
                       {"track_count", track_count}});

    // Children land on top of the waiting siblings, so a branch is finished before the next one
    // starts. A with children B and C, followed by D, comes out as A, B, C, D with depths 0, 1, 1,
    // 0.
    if (auto it = children.find(c.id); it != children.end()) {
      for (auto child = it->second.rbegin(); child != it->second.rend(); ++child) {
        stack.emplace_back(*child, depth + 1);
      }
    }
  }
  const auto count = entries.size();
  return nlohmann::json{{"count", count}, {"crates", std::move(entries)}};
}

// Gathers the crate, with its descendants when recursive, and joins their tracks in that order.
// One smart crate whose rules cannot be parsed or run fails the whole call, whereas
// crate_tree_json shows a count of 0 for it.
Result<nlohmann::json> crate_tracks_json(const database::Database& db, std::int64_t crate_id, bool recursive) {
  auto requested = read_crate(db, crate_id);
  if (!requested) return requested.error();

  std::vector<models::Crate> gather;
  if (!recursive) {
    gather.push_back(*requested);
  } else {
    auto all = db.get_all_crates();
    if (!all) return Error(all.error().to_string());
    // Breadth first; children of each crate in name order (the list's).
    std::vector<std::int64_t> ids{crate_id};
    std::unordered_set<std::int64_t> seen{crate_id};
    // ids grows while it is walked, so the loop goes by index; push_back may move the elements and
    // invalidate iterators. seen starts with the requested crate, so a loop of parents cannot make
    // the walk endless.
    for (std::size_t k = 0; k < ids.size(); ++k) {
      for (const auto& c : *all) {
        // A top-level crate has an empty parent_id, which equals no id.
        if (c.parent_id == ids[k] && seen.insert(c.id).second) ids.push_back(c.id);
      }
    }
    auto again = db.get_all_crates();
    if (!again) return Error(again.error().to_string());
    std::unordered_map<std::int64_t, const models::Crate*> by_id;
    for (const auto& c : *again) by_id.emplace(c.id, &c);
    for (const auto id : ids) {
      if (auto it = by_id.find(id); it != by_id.end()) gather.push_back(*it->second);
    }
  }

  std::vector<models::Track> tracks;
  std::unordered_set<std::int64_t> kept;
  for (const auto& c : gather) {
    std::vector<models::Track> part;
    if (c.is_smart) {
      if (c.rules_json) {
        auto evaluated = evaluate_rules_json(db, *c.rules_json);
        if (!evaluated) return evaluated.error();
        part = std::move(evaluated).value();
      }
    } else {
      auto members = db.get_crate_tracks(c.id);
      if (!members) return Error(members.error().to_string());
      part = std::move(members).value();
    }
    for (auto& t : part) {
      // The first crate that yields a track decides its place, and later repeats are dropped. A
      // track without an ID cannot be compared, so it is kept each time.
      if (t.id && !kept.insert(*t.id).second) continue;
      tracks.push_back(std::move(t));
    }
  }

  const auto count = tracks.size();
  return nlohmann::json{{"count", count},          {"crate_id", crate_id},   {"is_smart", requested->is_smart},
                        {"name", requested->name}, {"recursive", recursive}, {"tracks", tracks_json(tracks)}};
}

Result<nlohmann::json> crate_query_json(const database::Database& db, const nlohmann::json& rules,
                                        std::optional<std::uint32_t> limit) {
  auto tree = parse_rules(rules);
  if (!tree) return tree.error();
  // No limit means 200; 0 is raised to 1 and 5000 lowered to 1000. The answer reports this applied
  // value, which may differ from the one asked for.
  const std::uint32_t applied = std::clamp<std::uint32_t>(limit.value_or(200), 1, 1000);
  auto page = smart_playlist::first_matching_tracks(*tree, db, applied);
  if (!page) return Error("cannot evaluate rules: " + page.error().to_string());
  const std::size_t count = page->tracks.size();
  return nlohmann::json{
      {"count", count}, {"limit", applied}, {"total", page->total}, {"tracks", tracks_json(page->tracks)}};
}

// ---- tags, track colours and per-track facts --------------------------------

Result<nlohmann::json> tags_json(const database::Database& db) {
  auto tags = db.tags_with_counts();
  if (!tags) return Error(tags.error().to_string());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [tag, count] : *tags) {
    list.push_back({{"color", tag.color ? nlohmann::json(*tag.color) : nlohmann::json(nullptr)},
                    {"id", tag.id},
                    {"name", tag.name},
                    {"track_count", count}});
  }
  // A braced list is evaluated from left to right, so the size is read before the list is moved.
  return nlohmann::json{{"count", list.size()}, {"tags", std::move(list)}};
}

// Adds or removes tags by name, one after another, and returns the track's tags as read back
// afterwards. The track is looked up first, so an unknown id is refused before a tag is created
// for it. The first tag that fails ends the call.
Result<std::vector<std::string>> track_tag(const database::Database& db, std::int64_t track_id, EditAction action,
                                           const std::vector<std::string>& tags) {
  if (auto track = db.get_track(track_id); !track) {
    return Error(fmt::format("track {} not found: {}", track_id, track.error().to_string()));
  }
  if (tags.empty()) return Error("tags must not be empty");
  for (const auto& name : tags) {
    if (action == EditAction::Add) {
      auto tag_id = db.find_or_create_tag(name);
      if (!tag_id) return Error(tag_id.error().to_string());
      if (auto linked = db.tag_track(track_id, *tag_id); !linked) return Error(linked.error().to_string());
    } else if (auto unlinked = db.untag_track(track_id, name); !unlinked) {
      return Error(unlinked.error().to_string());
    }
  }
  auto names = db.tags_for_track(track_id);
  if (!names) return Error(names.error().to_string());
  return std::move(*names);
}

Result<void> set_track_color(const database::Database& db, std::int64_t track_id, std::optional<std::int64_t> color) {
  if (color && !color_in_range(*color)) return color_error(*color);
  if (auto stored = db.set_track_color(track_id, color); !stored) {
    return Error(fmt::format("track {}: {}", track_id, stored.error().to_string()));
  }
  return {};
}

// Reports no error: a read that fails leaves null or an empty array in its own fields while the
// others are still filled, so the object has the same five keys in every case.
nlohmann::json track_library_depth_json(const database::Database& db, std::int64_t track_id) {
  auto tags = db.tags_for_track(track_id);
  auto crates = db.crates_for_track(track_id);
  auto track = db.get_track(track_id);
  // JSON has no NaN or infinity, so such a loudness is written as null, like a missing one.
  auto finite_or_null = [](const std::optional<double>& v) {
    return v && std::isfinite(*v) ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  nlohmann::json out = nlohmann::json::object();
  out["color_label"] = track && track->color_label ? nlohmann::json(*track->color_label) : nlohmann::json(nullptr);
  out["crate_ids"] = crates ? nlohmann::json(*crates) : nlohmann::json::array();
  out["loudness_lufs"] = track ? finite_or_null(track->loudness_lufs) : nlohmann::json(nullptr);
  out["loudness_peak_dbtp"] = track ? finite_or_null(track->loudness_peak_dbtp) : nlohmann::json(nullptr);
  out["tags"] = tags ? nlohmann::json(*tags) : nlohmann::json::array();
  return out;
}

}  // namespace torvex::crate_ops
