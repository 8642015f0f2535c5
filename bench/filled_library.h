#pragma once

// A library of generated tracks with their tags filled in, made once per
// process in a temporary folder: titles "Title <i> (Extended Mix)", 2 000
// artists, 5 000 albums, six genres, five keys, tempos 90 to 170, real-looking
// paths and sizes. Repeatable: the same rows every run.

#include <sqlite3.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "database/database.h"
#include "support/temp_dir.h"

namespace torvex::bench {

// The folder whose "music_library.db" holds `count` tracks (the count of the
// first call, for the life of the process).
inline const test::TempDir& filled_library(int count) {
  static test::TempDir dir;
  static const bool made = [count] {
    // The schema as the library makes it, then the rows in one transaction.
    if (!database::Database::open(dir / "music_library.db")) {
      std::fprintf(stderr, "the library did not open\n");
      std::exit(1);
    }
    constexpr const char* kGenres[] = {"House", "Techno", "Deep House", "Drum & Bass", "Ambient", "Disco"};
    constexpr const char* kKeys[] = {"A Minor", "C Major", "F# Minor", "Bb Major", "E Minor"};
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir / "music_library.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tracks (path, title, artist, album, album_artist, year, genre, track_number, "
                       "duration, bitrate, sample_rate, codec, file_size, bpm, key, energy, added_at, play_count, "
                       "loudness_lufs) VALUES (?1, ?2, ?3, ?4, 'Various Artists', ?5, ?6, ?7, ?8, 320000, 44100, "
                       "'flac', ?9, ?10, ?11, ?12, '2025-01-01T00:00:00+00:00', ?13, ?14)",
                       -1, &ins, nullptr);
    std::mt19937 rng(11);
    auto draw = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (int i = 0; i < count; ++i) {
      const std::string artist = fmt::format("Artist {} Caf\u00e9", draw(2000));
      const std::string album = fmt::format("Album \"{}\"", draw(5000));
      const std::string title = fmt::format("Title {} (Extended Mix)", i);
      const std::string path = fmt::format("/home/dj/Music/{}/{}/{:02} {}.flac", artist, album, i % 14 + 1, title);
      sqlite3_bind_text(ins, 1, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 5, 1990 + static_cast<int>(draw(36)));
      sqlite3_bind_text(ins, 6, kGenres[draw(std::size(kGenres))], -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 7, i % 14 + 1);
      sqlite3_bind_double(ins, 8, 180.0 + draw(300));
      sqlite3_bind_int64(ins, 9, 30'000'000 + draw(20'000'000));
      sqlite3_bind_double(ins, 10, 90.0 + draw(80));
      sqlite3_bind_text(ins, 11, kKeys[draw(std::size(kKeys))], -1, SQLITE_STATIC);
      sqlite3_bind_double(ins, 12, draw(100) / 100.0);
      sqlite3_bind_int(ins, 13, static_cast<int>(draw(50)));
      sqlite3_bind_double(ins, 14, -8.0 - draw(60) / 10.0);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
  }();
  (void)made;
  return dir;
}

}  // namespace torvex::bench
