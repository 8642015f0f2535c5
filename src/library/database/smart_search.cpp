#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include "database/database.h"
#include "database/detail/full_text.h"
#include "database/detail/sql.h"
#include "database/detail/track_row_mapper.h"
#include "database/detail/words.h"
#include "foundation/ascii.h"
#include "foundation/quote.h"
#include "foundation/utf8.h"
#include "models/models.h"

namespace torvex::database {

namespace {

constexpr std::size_t kMaxFuzzyCandidates = 25;
constexpr std::size_t kMaxHintLabels = 5;

constexpr std::string_view kBroadenedHint = "broadened beyond sparse FTS hits \u2014 prefer these fuzzy candidates";

// Words that stand for the electronic scene as a whole, and the genres that
// make a track part of it.
constexpr std::array<std::string_view, 5> kSceneWords = {"edm", "peak", "rave", "festival", "electronic"};
constexpr std::array<std::string_view, 6> kSceneGenres = {"edm", "electro", "house", "techno", "trance", "dubstep"};
// Genre words that earn a bonus when the track's text holds them.
constexpr std::array<std::string_view, 20> kGenreWords = {
    "dnb",   "rap",    "pop",    "drum",   "bass",   "funk",   "soul",    "rock",    "house",     "disco",
    "metal", "techno", "trance", "garage", "hiphop", "breaks", "hip-hop", "ambient", "downtempo", "breakbeat"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foundation::ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the word as a 32-bit float when it is one as a whole: an optional
// sign, then digits with an optional point (a digit on at least one side)
// and an optional exponent, or inf, infinity or nan in any letter case.
// "124", ".5", "+5" and "1e2" are numbers; "128bpm", "1e" and "0x10" are not.
std::optional<float> read_number(std::string_view word) {
  std::string_view body = word;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const float sign = negative ? -1.0f : 1.0f;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();

  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool exponent_negative = false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exponent_negative = body[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  const char* first = body.data();
  const char* last = body.data() + body.size();
  float value = 0.0f;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity and too small zero, as a float parse does.
    double wide = 0.0;
    const auto r = std::from_chars(first, last, wide);
    if (r.ec == std::errc()) {
      value = static_cast<float>(wide);
    } else {
      value = exponent_negative ? 0.0f : std::numeric_limits<float>::infinity();
    }
  } else if (ec != std::errc() || ptr != last) {
    return std::nullopt;
  }
  return sign * value;
}

enum class Family { None, Scene, Genre };

struct ScoringWord {
  std::string text;  // lower-cased in ASCII
  std::optional<float> number;
  Family family = Family::None;
};

// The words that score: pieces of at least 2 bytes, lower-cased in ASCII.
std::vector<ScoringWord> scoring_words(std::string_view query) {
  std::vector<ScoringWord> out;
  for (const auto piece : detail::split_unicode_space(query)) {
    if (piece.size() < 2) continue;
    ScoringWord w;
    w.text = std::string(piece);
    w.text = foundation::ascii_lower(w.text);
    w.number = read_number(w.text);
    if (is_one_of(w.text, kSceneWords)) {
      w.family = Family::Scene;
    } else if (is_one_of(w.text, kGenreWords)) {
      w.family = Family::Genre;
    }
    out.push_back(std::move(w));
  }
  return out;
}

// The fields of a track that scoring looks at.
struct ScoredFields {
  std::string_view title;
  std::string_view artist;
  std::string_view album;
  std::optional<std::string_view> genre;
  std::optional<float> bpm;
  std::optional<double> energy;
};

ScoredFields fields_of(const models::Track& t) {
  return {t.title, t.artist, t.album, t.genre ? std::optional<std::string_view>(*t.genre) : std::nullopt,
          t.bpm,   t.energy};
}

// title, artist, album and genre joined with single spaces, lower-cased.
void build_haystack(const ScoredFields& t, std::string& out) {
  out.clear();
  out.reserve(t.title.size() + t.artist.size() + t.album.size() + (t.genre ? t.genre->size() : 0) + 3);
  out += t.title;
  out += ' ';
  out += t.artist;
  out += ' ';
  out += t.album;
  out += ' ';
  if (t.genre) out += *t.genre;
  // In place: the buffer is reused for every track scored.
  for (char& c : out) c = foundation::ascii_lower(c);
}

std::int64_t family_bonus(const ScoringWord& w, std::string_view haystack, const ScoredFields& t) {
  switch (w.family) {
    case Family::Scene: {
      for (const auto genre : kSceneGenres) {
        if (haystack.find(genre) != std::string_view::npos) return 12;
      }
      const bool energetic = t.energy && *t.energy >= 0.65;
      const bool club_tempo = t.bpm && *t.bpm >= 120.0f && *t.bpm <= 140.0f;
      return energetic || club_tempo ? 6 : 0;
    }
    case Family::Genre:
      return haystack.find(w.text) != std::string_view::npos ? 18 : 0;
    case Family::None:
      break;
  }
  return 0;
}

// The score of one track; haystack is scratch space reused across tracks.
std::int64_t score_track(const std::vector<ScoringWord>& words, const ScoredFields& t, std::string& haystack) {
  if (words.empty()) return 0;
  build_haystack(t, haystack);
  std::int64_t points = 0;
  std::int64_t matches = 0;
  for (const auto& w : words) {
    if (w.number) {
      if (!t.bpm) continue;
      const float d = std::fabs(*t.bpm - *w.number);
      if (d <= 2.0f) {
        points += 40;
        ++matches;
      } else if (d <= 6.0f) {
        points += 20;
        ++matches;
      } else if (d <= 12.0f) {
        points += 8;
      }
      continue;
    }
    points += family_bonus(w, haystack, t);
    if (haystack.find(w.text) != std::string::npos) {
      points += static_cast<std::int64_t>(w.text.size()) + 24;
      ++matches;
      continue;
    }
    const std::string_view word = w.text;
    const bool found = detail::find_token(haystack, [&](std::string_view token) {
      return token.starts_with(word) || (token.size() >= 3 && word.starts_with(token));
    });
    if (found) {
      points += 14;
      ++matches;
    }
  }
  if (matches > 0 || points >= 18) return points + 10 * matches;
  return 0;
}

std::string bpm_text(float bpm) {
  if (std::isnan(bpm)) return "NaN";
  if (std::isinf(bpm)) return bpm > 0 ? "inf" : "-inf";
  return fmt::format("{:.0f}", static_cast<double>(bpm));
}

// "Night Drive — Kavra (124 BPM)"
std::string label(const models::Track& t) {
  return fmt::format("{} \u2014 {} ({} BPM)", t.title.empty() ? "?" : t.title, t.artist.empty() ? "?" : t.artist,
                     t.bpm ? bpm_text(*t.bpm) : std::string("\u2014"));
}

// What the text of one track usually takes, so that an answer is written
// into one buffer without growing it.
constexpr std::size_t kTrackTextEstimate = 640;
// The hits the full-text stage's text is first sized for.
constexpr std::size_t kFullTextTracksEstimate = 64;

// A byte that a JSON string holds as it is: printable ASCII other than quote
// and backslash.
bool is_plain_byte(unsigned char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

// Whether all eight bytes of the word are plain, tested together:
// (v - 0x01..01) & ~v & 0x80..80 is non-zero exactly when a byte of v is
// zero, and (w - n * 0x01..01) & ~w & 0x80..80 when a byte of w is below n
// (for n up to 0x80). Which bytes it flags past the first may be wrong; the
// whole answer is not.
bool is_plain_word(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  const bool below_space = ((w - 0x20 * kOnes) & ~w & kHighs) != 0;
  return (w & kHighs) == 0 && !below_space && !has_zero(w ^ (0x7f * kOnes)) && !has_zero(w ^ ('"' * kOnes)) &&
         !has_zero(w ^ ('\\' * kOnes));
}

// Text that a JSON string holds as it is (most titles, names and paths),
// tested eight bytes at a time: every text of an answer is scanned, and byte
// by byte the scan was the largest cost of writing them.
bool is_plain_text(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    if (!is_plain_word(w)) return false;
  }
  for (; i < text.size(); ++i) {
    if (!is_plain_byte(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

void append_text(std::string& out, std::string_view text) {
  if (!is_plain_text(text)) {
    foundation::append_json_string(out, text);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

template <class T>
void append_field(std::string& out, const void* field) {
  const T& value = *static_cast<const T*>(field);
  if constexpr (std::is_same_v<T, std::string>) {
    append_text(out, value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (value) {
      append_text(out, *value);
    } else {
      out += "null";
    }
  } else {
    foundation::append_json_value_text(out, value);
  }
}

// One field of a track for the writer: where it is and how it is written.
struct FieldRef {
  const void* field = nullptr;
  void (*append)(std::string&, const void*) = nullptr;
};

// Room for the fields of a track; a record that outgrows it is written by
// foundation::append_json_value_text instead.
constexpr std::size_t kMaxTrackFields = 32;

// The bytes of a text column of the current row; a column of any other type
// fails the row, as in the track mapping. Inlined: the fuzzy stage reads
// four texts of every track through it, and a call apiece showed in its
// count.
__attribute__((always_inline)) inline std::string_view text_bytes(sqlite3_stmt* stmt, int idx) {
  if (sqlite3_column_type(stmt, idx) != SQLITE_TEXT) detail::throw_invalid_column_type(stmt, idx);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, idx));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, idx))};
}

// A text column of the current row as a JSON string, read as the track
// mapping reads it (bytes that are not UTF-8 become replacement characters)
// and written as append_text writes the field. `scratch` holds a repaired
// text.
void append_text_column(std::string& out, sqlite3_stmt* stmt, int column, std::string& scratch) {
  const std::string_view text = text_bytes(stmt, column);
  // Plain text is ASCII, so valid UTF-8: most texts skip the validation.
  if (is_plain_text(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  if (foundation::validate_utf8(text)) {  // an error: not UTF-8
    scratch = foundation::to_utf8_lossy(text);
    append_text(out, scratch);
    return;
  }
  append_text(out, text);
}

constexpr std::string_view kNull = "null";

// Writes one column of the full-text statement's row as its field of the
// track's text: read as TrackRowMapper::full reads column n into field n,
// written as append_field writes that field.
using ColumnWriter = void (*)(std::string& out, sqlite3_stmt* stmt, int column, std::string& scratch);

template <class Field>
void write_column(std::string& out, sqlite3_stmt* stmt, int column, std::string& scratch) {
  if constexpr (std::is_same_v<Field, std::string>) {
    append_text_column(out, stmt, column, scratch);
  } else if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
      out += kNull;
    } else {
      append_text_column(out, stmt, column, scratch);
    }
  } else if constexpr (foundation::detail::IsOptional<Field>::value) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
      out += kNull;
    } else {
      write_column<typename Field::value_type>(out, stmt, column, scratch);
    }
  } else {
    foundation::append_json_value_text(out, detail::FromSql<Field>::read(stmt, column));
  }
}

// A stored track always has its id: the mapping reads it as a required
// integer, though the field may be absent.
void write_id_column(std::string& out, sqlite3_stmt* stmt, int column, std::string&) {
  foundation::append_json_value_text(out, detail::FromSql<std::int64_t>::read(stmt, column));
}

// The track's fields in the byte order of their keys (the order of a value
// tree's object), each with its key quoted and the comma before it, and the
// writer of its column.
struct TrackTextLayout {
  std::vector<std::size_t> order;     // declared positions
  std::vector<std::string> prefixes;  // "{\"added_at\":", ",\"album\":" ...
  std::vector<ColumnWriter> columns;  // by declared position
};

const TrackTextLayout& track_text_layout() {
  static const TrackTextLayout layout = [] {
    TrackTextLayout l;
    std::vector<std::string_view> keys;
    models::Track t;
    models::Track::describe(t, [&](std::string_view key, auto& field) {
      using Field = std::decay_t<decltype(field)>;
      keys.push_back(key);
      l.columns.push_back(key == "id" ? &write_id_column : &write_column<Field>);
    });
    l.order.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) l.order[i] = i;
    std::stable_sort(l.order.begin(), l.order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    for (const std::size_t i : l.order) {
      std::string prefix = l.prefixes.empty() ? "{" : ",";
      foundation::append_json_string(prefix, keys[i]);
      prefix += ':';
      l.prefixes.push_back(std::move(prefix));
    }
    return l;
  }();
  return layout;
}

// The text of the track's value tree, byte for byte what
// foundation::append_json_value_text writes, but each field written once,
// straight into its place in key order, and plain texts copied without the
// escaping pass: the answer of a full-text search is mostly this.
void append_track(std::string& out, const models::Track& track) {
  const auto& layout = track_text_layout();
  if (layout.order.empty() || layout.order.size() > kMaxTrackFields) {
    foundation::append_json_value_text(out, track);
    return;
  }
  std::array<FieldRef, kMaxTrackFields> fields;
  std::size_t n = 0;
  models::Track::describe(track, [&](std::string_view, const auto& field) {
    using Field = std::decay_t<decltype(field)>;
    fields[n++] = {&field, &append_field<Field>};
  });
  for (std::size_t k = 0; k < layout.order.size(); ++k) {
    out += layout.prefixes[k];
    const FieldRef& f = fields[layout.order[k]];
    f.append(out, f.field);
  }
  out += '}';
}

// The answer document as compact text: the text of the value tree {"count",
// "exact", "hint", "tracks"} (keys in byte order, each track as
// foundation::to_json_value makes it), written straight rather than dumped
// from a tree. Building the tree cost more than the full-text query itself:
// a map node for every field of every track. This writes all of it up to
// the tracks' list, which the caller fills and closes with "]}".
void append_answer_head(std::string& out, std::size_t count, bool exact, const std::optional<std::string>& hint) {
  out += "{\"count\":";
  foundation::append_json_value_text(out, static_cast<std::uint64_t>(count));
  out += exact ? ",\"exact\":true" : ",\"exact\":false";
  out += ",\"hint\":";
  if (hint) {
    foundation::append_json_string(out, *hint);
  } else {
    out += "null";
  }
  out += ",\"tracks\":[";
}

std::string answer(const std::vector<const models::Track*>& tracks, bool exact,
                   const std::optional<std::string>& hint) {
  std::string out;
  out.reserve(64 + (hint ? hint->size() : 0) + tracks.size() * kTrackTextEstimate);
  append_answer_head(out, tracks.size(), exact, hint);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (i != 0) out += ',';
    append_track(out, *tracks[i]);
  }
  out += "]}";
  return out;
}

// What the full-text stage made of a query by itself.
struct FullTextStage {
  std::optional<std::string> answer;  // the exact answer, when the hits make one alone
  bool no_hits = false;               // none to answer with: no match, or the stage failed
};

// The hits that need no fuzzy stage beside them, for a query of `words`
// scoring words: more than two, or any for fewer than two words.
bool hits_answer_alone(std::size_t hits, std::size_t words) { return hits > 2 || (hits > 0 && words < 2); }

// The full-text stage's exact answer, written straight from the statement's
// rows into the answer's text: no track is made in between. Reading the rows
// into tracks and writing those took about as many instructions again as
// SQLite's own reading and stepping of them. Answers no text when the hits
// do not answer alone: the caller then reads them as tracks (search_tracks)
// for the fuzzy stage to broaden. A failure of the statement or of a row (an
// expression the engine rejects, a locked file, a column that does not map)
// is no hits, never an answer: the fuzzy stage still gets its chance.
FullTextStage full_text_stage(const Database& handle, std::string_view query, std::size_t words) {
  FullTextStage stage;
  const auto& layout = track_text_layout();
  if (layout.order.empty() || layout.order.size() > kMaxTrackFields) return stage;
  const std::string expr = detail::fts_prefix_expression(query);
  std::size_t hits = 0;
  std::string tracks;
  auto ran = detail::with_cached_conn(handle, [&](detail::StatementCache& statements) {
    detail::Statement stmt(statements, detail::kFullTextSearchSql);
    stmt.bind(expr);
    sqlite3_stmt* raw = stmt.raw();
    // Column n is field n, as the track mapping reads them.
    if (sqlite3_column_count(raw) != static_cast<int>(layout.columns.size())) return false;
    std::string scratch;
    while (stmt.step()) {
      if (hits == 0) tracks.reserve(kFullTextTracksEstimate * kTrackTextEstimate);
      if (hits != 0) tracks += ',';
      for (std::size_t k = 0; k < layout.order.size(); ++k) {
        tracks += layout.prefixes[k];
        const std::size_t column = layout.order[k];
        layout.columns[column](tracks, raw, static_cast<int>(column), scratch);
      }
      tracks += '}';
      ++hits;
    }
    return true;
  });
  if (ran && !*ran) return stage;  // the caller maps the rows instead
  if (!ran || hits == 0) {
    stage.no_hits = true;
    return stage;
  }
  if (!hits_answer_alone(hits, words)) return stage;
  std::string out;
  out.reserve(64 + tracks.size());
  append_answer_head(out, hits, true, std::nullopt);
  out += tracks;
  out += "]}";
  stage.answer = std::move(out);
  return stage;
}

// A text column of the current row, read as the track mapping reads it:
// bytes that are not UTF-8 become replacement characters, kept in `repaired`
// (which the view then points into) so that valid text is never copied.
std::string_view text_column(sqlite3_stmt* stmt, int idx, std::string& repaired) {
  const std::string_view text = text_bytes(stmt, idx);
  if (!foundation::validate_utf8(text)) return text;
  repaired = foundation::to_utf8_lossy(text);
  return repaired;
}

struct Candidate {
  std::int64_t score;
  std::int64_t id;
  std::string artist;
  std::string album;
  std::optional<std::int32_t> track_number;
};

// Higher score first; equal scores in library order (artist, album, track
// number in SQLite's binary order with NULL first), then by id.
bool ranks_before(const Candidate& a, const Candidate& b) {
  if (a.score != b.score) return a.score > b.score;
  if (const int c = a.artist.compare(b.artist); c != 0) return c < 0;
  if (const int c = a.album.compare(b.album); c != 0) return c < 0;
  if (a.track_number != b.track_number) return a.track_number < b.track_number;  // nullopt sorts first
  return a.id < b.id;
}

// The best-scoring tracks of the whole library, at most 25, best first.
//
// Every track is scored, but only the columns the score reads (and those of
// the library order) are read for all of them, in storage order; the 25 that
// are kept are then read in full. Reading and mapping every column of every
// row in library order costs several times the scoring itself at 100 000
// tracks. Scan and fetch share one read transaction, so they see the same
// library.
DbResult<std::vector<models::Track>> best_candidates(const Database& handle, const std::vector<ScoringWord>& words) {
  return detail::with_cached_conn(handle, [&](detail::StatementCache& statements) {
    sqlite3* db = statements.db();
    std::vector<models::Track> out;
    if (words.empty()) return out;
    detail::Savepoint snapshot(db);
    std::vector<Candidate> kept;
    {
      detail::Statement scan(statements,
                             "SELECT id, title, artist, album, genre, bpm, energy, track_number FROM tracks");
      scan.bind();
      std::string haystack;
      std::array<std::string, 4> repaired;
      sqlite3_stmt* stmt = scan.raw();
      while (scan.step()) {
        const auto row = scan.row();
        ScoredFields f;
        f.title = text_column(stmt, 1, repaired[0]);
        f.artist = text_column(stmt, 2, repaired[1]);
        f.album = text_column(stmt, 3, repaired[2]);
        if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) f.genre = text_column(stmt, 4, repaired[3]);
        f.bpm = row.get<std::optional<float>>(5);
        f.energy = row.get<std::optional<double>>(6);
        const auto track_number = row.get<std::optional<std::int32_t>>(7);
        const auto score = score_track(words, f, haystack);
        if (score <= 0) continue;
        kept.push_back({score, row.get<std::int64_t>(0), std::string(f.artist), std::string(f.album), track_number});
      }
    }
    const std::size_t n = std::min(kept.size(), kMaxFuzzyCandidates);
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n), kept.end(), ranks_before);
    kept.resize(n);

    out.reserve(n);
    static const std::string fetch_sql = fmt::format("SELECT {} FROM tracks WHERE id = ?1", detail::kTrackColumnsFull);
    detail::Statement fetch(statements, fetch_sql);
    for (const auto& c : kept) {
      sqlite3_reset(fetch.raw());
      fetch.bind(c.id);
      out.push_back(fetch.query_row(detail::TrackRowMapper::full));
    }
    snapshot.commit();
    return out;
  });
}

}  // namespace

std::int64_t fuzzy_track_score(std::string_view query, const models::Track& track) {
  std::string haystack;
  return score_track(scoring_words(query), fields_of(track), haystack);
}

DbResult<std::string> Database::search_tracks_smart(std::string_view query) const {
  const std::string_view trimmed = detail::trim_unicode_space(query);
  if (trimmed.empty()) return answer({}, true, std::nullopt);

  const auto words = scoring_words(trimmed);
  auto stage = full_text_stage(*this, trimmed, words.size());
  if (stage.answer) return std::move(*stage.answer);

  // A failure of the search_tracks read too is no hits.
  std::vector<models::Track> hits;
  if (!stage.no_hits) {
    auto fts = search_tracks(trimmed);
    if (fts) hits = std::move(*fts);
  }

  std::vector<const models::Track*> out;
  if (hits_answer_alone(hits.size(), words.size())) {
    for (const auto& t : hits) out.push_back(&t);
    return answer(out, true, std::nullopt);
  }

  auto found = best_candidates(*this, words);
  if (!found) return std::move(found).error();
  const std::vector<models::Track>& candidates = *found;

  if (!hits.empty()) {
    std::unordered_set<std::int64_t> seen;
    for (const auto& t : hits) {
      out.push_back(&t);
      if (t.id) seen.insert(*t.id);
    }
    for (const auto& t : candidates) {
      if (t.id && !seen.insert(*t.id).second) continue;
      out.push_back(&t);
    }
    return answer(out, false, std::string(kBroadenedHint));
  }

  if (candidates.empty()) {
    return answer({}, false,
                  fmt::format("no match for {}; try a shorter title/artist token, BPM number, or genre word",
                              foundation::debug_quoted(trimmed)));
  }

  std::string hint = "no exact match; closest by name/BPM: ";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& t = candidates[i];
    out.push_back(&t);
    if (i < kMaxHintLabels) {
      if (i != 0) hint += "; ";
      hint += label(t);
    }
  }
  return answer(out, false, hint);
}

}  // namespace torvex::database
