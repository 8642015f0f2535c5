/*
 * Finds the branch for a tool's name, runs it and turns whatever it throws into a tool error. The
 * families' tables are merged once, on first use, into an index that later calls only read. A
 * refusal that a branch returns itself passes through unchanged.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "agent_loop/agent_loop.h"
#include "agent_loop/branches.h"

namespace torvex::agent_loop {

namespace {

// Names are looked up by length first, then by their first eight bytes as
// one word, and only a name whose word matches is compared whole: a lookup
// costs a few integer compares.
constexpr std::size_t kLongestName = 48;

// Shorter names leave the remaining bytes zero: "fx_set" fills six of the eight. The word depends
// on the machine's byte order, which does no harm as words are only compared for equality.
std::uint64_t head_word(std::string_view name) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, name.data(), std::min<std::size_t>(name.size(), sizeof word));
  return word;
}

struct NameTable {
  struct Entry {
    std::uint64_t head;
    ToolBranch branch;
  };
  std::vector<Entry> entries;                                                      // by length
  // Indexed directly by name length, which is why find must turn away longer names before it looks
  // here.
  std::array<std::pair<std::uint32_t, std::uint32_t>, kLongestName + 2> ranges{};  // [begin, end) per length
  std::vector<std::string_view> names;

  NameTable() {
    // This order is also the order of the name listing, and it decides which branch a duplicate
    // name reaches: the earlier family's.
    for (auto family : {library_branches(), deck_branches(), fx_branches(), mixer_branches(), clip_branches(),
                        settings_branches(), prep_branches(), organise_branches(), record_branches()}) {
      for (const ToolBranch& branch : family) {
        if (branch.name.size() > kLongestName) std::terminate();  // a table of ours, checked by the tests
        entries.push_back(Entry{head_word(branch.name), branch});
        names.push_back(branch.name);
      }
    }
    // Stable, so that entries of equal length keep the family order and find meets the earlier
    // duplicate first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.branch.name.size() < b.branch.name.size(); });
    // One pass cuts the sorted entries into ranges. Lengths 6, 6 and 9 give [0, 2) for 6, the
    // empty [2, 2) for 7 and 8, and [2, 3) for 9.
    std::uint32_t at = 0;
    for (std::size_t length = 0; length <= kLongestName; ++length) {
      const std::uint32_t begin = at;
      while (at < entries.size() && entries[at].branch.name.size() == length) ++at;
      ranges[length] = {begin, at};
    }
  }

  const ToolBranch* find(std::string_view name) const noexcept {
    if (name.size() > kLongestName) return nullptr;
    const auto [begin, end] = ranges[name.size()];
    if (begin == end) return nullptr;
    const std::uint64_t head = head_word(name);
    for (std::uint32_t i = begin; i < end; ++i) {
      const Entry& e = entries[i];
      // The whole compare is needed: "mixer_deck_gain" and "mixer_deck_trim" share both their
      // length and their first eight bytes.
      if (e.head == head && std::memcmp(e.branch.name.data(), name.data(), name.size()) == 0) return &e.branch;
    }
    return nullptr;
  }
};

// A local static is built by the first caller while concurrent ones wait.
const NameTable& table() {
  static const NameTable built;
  return built;
}

}  // namespace

nlohmann::json ok_answer() { return nlohmann::json{{"ok", true}}; }

std::span<const std::string_view> wired_tool_names() { return table().names; }

bool is_wired(std::string_view name) noexcept { return table().find(name) != nullptr; }

ToolAnswer dispatch_tool(std::string_view name, const nlohmann::json& args) {
  const ToolBranch* branch = table().find(name);
  if (branch == nullptr) {
    return tool_error("tool '" + std::string(name) + "' is registered but not yet wired for the in-app copilot");
  }
  try {
    return branch->run(args);
  } catch (const std::exception& e) {
    return tool_error("internal error in " + std::string(name) + ": " + e.what());
  } catch (...) {
    return tool_error("internal error in " + std::string(name) + ": unknown exception");
  }
}

}  // namespace torvex::agent_loop
