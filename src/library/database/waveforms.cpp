// Stored waveform overviews: one row per track, levels as packed
// little-endian 32-bit floats.

#include <bit>
#include <cstring>

#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;

namespace {

// Each float's bit pattern is split by shifts, lowest byte first, so the stored form does not
// depend on the byte order of the machine. For example 1.0f has the bits 0x3F800000 and is stored
// as 00 00 80 3F.
std::vector<std::uint8_t> encode_levels(std::span<const float> levels) {
  std::vector<std::uint8_t> out;
  out.reserve(levels.size() * 4);
  for (const float v : levels) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  return out;
}

// One to three trailing bytes are ignored.
std::vector<float> decode_levels(std::span<const std::uint8_t> bytes) {
  std::vector<float> out;
  out.reserve(bytes.size() / 4);
  // With 10 bytes, at takes the values 0 and 4 and yields two floats; at 8 the test 12 <= 10 fails
  // and the last two bytes are left out.
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    std::uint32_t bits = 0;
    // The cast comes before the shift because a plain byte would be promoted to a signed int,
    // which a top byte of 0x80 or more shifted by 24 overflows.
    for (std::size_t k = 0; k < 4; ++k) bits |= static_cast<std::uint32_t>(bytes[at + k]) << (8 * k);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

// A column that is not a blob, NULL included, gives an absent band, while a zero-length blob gives
// a present but empty one. The type is asked before the value is read, since SQLite leaves it
// undefined after a conversion.
std::optional<std::vector<float>> band(const Row& row, sqlite3_stmt* stmt, int idx) {
  if (sqlite3_column_type(stmt, idx) != SQLITE_BLOB) return std::nullopt;
  return decode_levels(row.get<std::vector<std::uint8_t>>(idx));
}

}  // namespace

DbResult<void> Database::save_waveform(std::int64_t track_id, std::span<const float> peaks, std::int64_t sample_count,
                                       std::optional<std::span<const float>> bass,
                                       std::optional<std::span<const float>> mid,
                                       std::optional<std::span<const float>> high) const {
  const std::string now = foundation::now_rfc3339();
  // Encoding is finished before with_conn is entered, so the connection is needed for the one
  // statement only. The byte vectors are locals of this method and outlive that statement, which
  // the Blob values made from them may refer to.
  const auto peak_bytes = encode_levels(peaks);
  auto encode_band = [](const std::optional<std::span<const float>>& levels) {
    return levels ? std::optional<std::vector<std::uint8_t>>(encode_levels(*levels)) : std::nullopt;
  };
  const auto bass_bytes = encode_band(bass);
  const auto mid_bytes = encode_band(mid);
  const auto high_bytes = encode_band(high);
  auto blob = [](const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::optional<detail::Blob>(detail::Blob{*bytes}) : std::nullopt;
  };
  return with_conn(*this, [&](sqlite3* db) {
    // A conflicting row is replaced whole, not merged: saving without bands drops those stored
    // earlier, and created_at becomes the time of this call.
    detail::execute(db,
                    "INSERT OR REPLACE INTO waveforms (track_id, peaks, sample_count, created_at, bass_peaks, "
                    "mid_peaks, high_peaks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                    track_id, detail::Blob{peak_bytes}, sample_count, now, blob(bass_bytes), blob(mid_bytes),
                    blob(high_bytes));
  });
}

DbResult<std::optional<models::WaveformData>> Database::get_waveform(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db,
                   "SELECT peaks, sample_count, created_at, bass_peaks, mid_peaks, high_peaks FROM waveforms "
                   "WHERE track_id = ?1");
    stmt.bind(track_id);
    // The row callback needs the raw handle because band() asks SQLite for the column type.
    sqlite3_stmt* raw = stmt.raw();
    return stmt.query_optional([&](const Row& row) {
      models::WaveformData w;
      // The indexes follow the column order of the SELECT above, so the two must change together.
      w.peaks = decode_levels(row.get<std::vector<std::uint8_t>>(0));
      row.read(1, w.sample_count);
      row.read(2, w.created_at);
      w.bass_peaks = band(row, raw, 3);
      w.mid_peaks = band(row, raw, 4);
      w.high_peaks = band(row, raw, 5);
      return w;
    });
  });
}

DbResult<bool> Database::has_waveform(std::int64_t track_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    // COUNT(*) yields one row even when nothing matches, so query_row has a row to read and a
    // track without a waveform gives 0, hence false.
    Statement stmt(db, "SELECT COUNT(*) FROM waveforms WHERE track_id = ?1");
    stmt.bind(track_id);
    return stmt.query_row([](const Row& row) { return row.get<std::int64_t>(0); }) > 0;
  });
}

DbResult<void> Database::delete_waveform(std::int64_t track_id) const {
  // A track without a stored waveform matches no row, which SQLite does not treat as an error.
  return with_conn(*this,
                   [&](sqlite3* db) { detail::execute(db, "DELETE FROM waveforms WHERE track_id = ?1", track_id); });
}

}  // namespace torvex::database
