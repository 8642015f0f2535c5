#pragma once

// The generated library of the search benchmarks (bench_search and
// search_instructions): tracks with pronounceable artist, title and album
// words, their full-text rows, and the statement the smart search's
// full-text stage runs, as the anchor runs it straight on sqlite3.

#include <sqlite3.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "database/database.h"
#include "database/detail/full_text.h"
#include "generated_words.h"

namespace torvex::bench::search {

inline constexpr std::string_view kGenres[] = {"House",   "Techno", "Deep House", "Drum and Bass",
                                               "Ambient", "Disco",  "Trance",     "Breaks",
                                               "Dubstep", "Garage", "Funk",       "Downtempo"};
using torvex::bench::word;

// Makes the library at `path` with one bulk transaction through a plain
// connection (track rows and full-text rows); answers the full-text query of
// the benchmarks, the first track's artist name (~tracks/2000 hits).
inline std::string make_library(const std::filesystem::path& path, int tracks) {
  (void)database::Database::open(path).value();
  std::string fts_query;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* fts = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO tracks (path, title, artist, album, genre, track_number, duration, file_size, "
                     "bpm, key, energy, added_at, play_count) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0)",
                     -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tracks_fts (rowid, title, artist, album, genre) VALUES (?1, ?2, ?3, ?4, ?5)", -1,
                     &fts, nullptr);
  std::mt19937 rng(1234);
  // mt19937 draws 32-bit values, though its result type is wider.
  auto draw = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int i = 0; i < tracks; ++i) {
    const std::string artist = word(draw(2000), 3);
    const std::string title = word(draw(5000), 2) + " " + word(draw(5000), 3);
    const std::string album = word(draw(8000), 3);
    const std::string genre(kGenres[rng() % std::size(kGenres)]);
    const std::string track_path = fmt::format("/music/{}/{}/{:06}.flac", artist, album, i);
    const double bpm = 90.0 + static_cast<double>(rng() % 800) / 10.0;
    sqlite3_bind_text(ins, 1, track_path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, genre.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 6, 1 + i % 12);
    sqlite3_bind_double(ins, 7, 180.0 + i % 240);
    sqlite3_bind_int64(ins, 8, 8'000'000 + i);
    sqlite3_bind_double(ins, 9, bpm);
    sqlite3_bind_text(ins, 10, "8A", -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 11, static_cast<double>(rng() % 100) / 100.0);
    sqlite3_bind_text(ins, 12, "2026-12-15T12:00:00+00:00", -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
    sqlite3_bind_int64(fts, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_text(fts, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 4, album.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 5, genre.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(fts);
    sqlite3_reset(fts);
    if (i == 0) fts_query = artist;
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(fts);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return fts_query;
}

// The statement of the smart search's full-text stage, every column of the
// answer's tracks: the library's own text of it, so that the anchor runs the
// very statement the search does.
inline constexpr std::string_view kBareFtsStatement = database::detail::kFullTextSearchSql;
inline constexpr int kBareFtsColumns = 26;

// The expression the smart search makes of a one-word query: a prefix.
inline std::string fts_expression(std::string_view query) { return std::string(query) + "*"; }

// Reads the first `columns` columns of the current row in their stored type;
// answers a sum of what was read, for the caller to keep.
inline std::uint64_t read_columns(sqlite3_stmt* stmt, int columns) {
  std::uint64_t sum = 0;
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        sum += static_cast<std::uint64_t>(sqlite3_column_int64(stmt, c));
        break;
      case SQLITE_FLOAT:
        sum += static_cast<std::uint64_t>(sqlite3_column_double(stmt, c));
        break;
      case SQLITE_TEXT:
        sum += reinterpret_cast<std::uintptr_t>(sqlite3_column_text(stmt, c));
        break;
      default:
        break;
    }
  }
  return sum;
}

// The anchor of the full-text path: the statement prepared, bound with the
// expression, every row stepped and every column read, finalized. Answers
// the rows stepped; `sum` gathers what was read.
inline std::size_t bare_fts(sqlite3* db, const std::string& expr, std::uint64_t& sum) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kBareFtsStatement.data(), static_cast<int>(kBareFtsStatement.size()), &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, expr.c_str(), -1, SQLITE_STATIC);
  std::size_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    sum += read_columns(stmt, kBareFtsColumns);
    ++rows;
  }
  sqlite3_finalize(stmt);
  return rows;
}

}  // namespace torvex::bench::search
