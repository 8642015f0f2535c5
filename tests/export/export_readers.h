/*
 * Runs outside programs on exported files and turns what they print into values a test can
 * compare. The XML, SQLite and crate readers all go through read_json, which starts the Python
 * script by way of run_reader and parses its output. A reader that exits with failure is recorded
 * as a test failure and becomes null JSON, while schema_problem hands its failure text back and
 * leaves the verdict to the caller. The other functions build model records with fixed values, so
 * a test names only the fields it cares about.
 */
#pragma once

// Independent readers of the export files for the tests: Python's
// xml.etree and sqlite3 and a crate reader written from the field table
// (read_export.py), and xmllint against the schemas written from the
// element and attribute tables (schemas/). Also helpers that build records
// and look at folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/models.h"
#include "process_runner/process_runner.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

namespace torvex::test {

// One element taken out of the tree. Nesting survives only as depth, so in document order the
// parent is the nearest earlier element with a smaller depth.
struct XmlElement {
  int depth = 0;
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrs;  // in document order

  // Returns the first match. nullopt keeps a missing attribute apart from one that is present but
  // empty.
  std::optional<std::string> attr(const std::string& name) const {
    for (const auto& [k, v] : attrs) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& a : attrs) out.push_back(a.first);
    return out;
  }
};

inline process_runner::ProcessExit run_reader(std::vector<std::string> args) {
  process_runner::Command c;
  c.program = "/usr/bin/python3";
  // The script has to come first: Python takes the first argument as the program and passes the
  // rest on to it.
  c.arguments.push_back(torvex::test::build_file(TORVEX_EXPORT_READER));
  for (auto& a : args) c.arguments.push_back(std::move(a));
  c.standard_output.capture = true;
  c.standard_error.capture = true;
  c.time_limit = std::chrono::minutes(1);
  auto r = process_runner::run(c);
  if (!r) {
    ADD_FAILURE() << r.error().to_string();
    return {};
  }
  return *r;
}

// Output that is not JSON makes parse throw, which ends the calling test.
inline nlohmann::json read_json(std::vector<std::string> args) {
  const auto exit = run_reader(std::move(args));
  if (!exit.success()) {
    ADD_FAILURE() << "reader failed: " << exit.standard_error;
    return nullptr;
  }
  return nlohmann::json::parse(exit.standard_output);
}

// Every element of an XML file in document order; empty when it does not read.
inline std::vector<XmlElement> read_xml(const std::filesystem::path& file) {
  std::vector<XmlElement> out;
  const nlohmann::json doc = read_json({"xml", file.string()});
  // A failed read arrives as null, which is not an array, and so ends as an empty list.
  if (!doc.is_array()) return out;
  for (const auto& e : doc) {
    XmlElement x;
    // The script prints each element as [depth, tag, [[name, value], ...]]. Attributes come as
    // pairs because a JSON object would sort them by name.
    x.depth = e[0].get<int>();
    x.tag = e[1].get<std::string>();
    for (const auto& a : e[2]) x.attrs.emplace_back(a[0].get<std::string>(), a[1].get<std::string>());
    out.push_back(std::move(x));
  }
  return out;
}

// A negative depth matches at every level. Depth separates equal tags with different roles: in a
// Rekordbox file TRACK at depth 2 is a collection entry and at depth 4 a playlist member.
inline std::vector<XmlElement> elements(const std::vector<XmlElement>& all, const std::string& tag, int depth = -1) {
  std::vector<XmlElement> out;
  for (const auto& e : all) {
    if (e.tag == tag && (depth < 0 || e.depth == depth)) out.push_back(e);
  }
  return out;
}

inline nlohmann::json sqlite_rows(const std::filesystem::path& db, const std::string& sql) {
  return read_json({"sqlite", db.string(), sql});
}

inline nlohmann::json read_crate(const std::filesystem::path& file) { return read_json({"crate", file.string()}); }

// xmllint --schema; the failure text when the file does not validate.
inline std::optional<std::string> schema_problem(const std::filesystem::path& file, const std::string& schema) {
  process_runner::Command c;
  c.program = "/usr/bin/xmllint";
  // --noout stops xmllint from printing the parsed document, so just the messages are of interest.
  c.arguments = {"--noout", "--schema", std::string(torvex::test::build_file(TORVEX_EXPORT_SCHEMAS)) + "/" + schema,
                 file.string()};
  c.standard_error.capture = true;
  c.time_limit = std::chrono::minutes(1);
  auto r = process_runner::run(c);
  if (!r) return r.error().to_string();
  if (!r->success()) return r->standard_error;
  return std::nullopt;
}

inline std::string file_bytes(const std::filesystem::path& path) { return read_file(path); }

// The names in a folder (not recursive).
inline std::set<std::string> folder_names(const std::filesystem::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives no entries instead of an exception,
  // so a missing folder looks like an empty one.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

inline models::Track track(const std::string& path, const std::string& title, const std::string& artist) {
  models::Track t;
  t.path = path;
  t.title = title;
  t.artist = artist;
  t.album = "Album";
  t.duration = 245.25;
  t.file_size = 9'000'000;
  // The offset matters: 23:30 at -05:00 is 04:30 on 6 March in UTC, so a date converted to UTC
  // differs from the written one.
  t.added_at = "2024-03-05T23:30:00-05:00";
  return t;
}

inline models::CuePoint cue(double position, const std::string& type, std::optional<std::uint8_t> hot = std::nullopt,
                            std::optional<std::string> label = std::nullopt,
                            std::optional<std::string> color = std::nullopt) {
  models::CuePoint c;
  c.position = position;
  c.type = type;
  c.hot_cue_number = hot;
  c.label = std::move(label);
  c.color = std::move(color);
  return c;
}

inline models::Playlist playlist(const std::string& name, bool smart = false) {
  models::Playlist p;
  p.id = 1;
  p.name = name;
  p.is_smart = smart;
  return p;
}

}  // namespace torvex::test
