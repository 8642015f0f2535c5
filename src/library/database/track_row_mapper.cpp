#include "database/detail/track_row_mapper.h"

#include <optional>
#include <string>
#include <utility>

namespace torvex::database::detail {

namespace {

// Text fields never fail the row: a path or tag stored as bytes that are not
// UTF-8 reads with replacement characters, so one such row cannot make the
// whole library unreadable.
void read_text(const Row& row, int idx, std::string& out) { out = row.get<LossyText>(idx).text; }

void read_text(const Row& row, int idx, std::optional<std::string>& out) {
  auto value = row.get<std::optional<LossyText>>(idx);
  if (value) {
    out = std::move(value->text);
  } else {
    out.reset();
  }
}

}  // namespace

models::Track TrackRowMapper::map(const Row& row, Form form) {
  models::Track t;
  t.id = row.get<std::int64_t>(0);
  read_text(row, 1, t.path);
  read_text(row, 2, t.title);
  read_text(row, 3, t.artist);
  read_text(row, 4, t.album);
  read_text(row, 5, t.album_artist);
  row.read(6, t.year);
  read_text(row, 7, t.genre);
  row.read(8, t.track_number);
  row.read(9, t.duration);
  row.read(10, t.bitrate);
  row.read(11, t.sample_rate);
  read_text(row, 12, t.codec);
  row.read(13, t.file_size);
  read_text(row, 14, t.fingerprint);
  read_text(row, 15, t.musicbrainz_id);
  read_text(row, 16, t.artwork_path);
  row.read(17, t.bpm);
  read_text(row, 18, t.key);
  row.read(19, t.energy);
  read_text(row, 20, t.added_at);
  row.read(21, t.play_count);
  if (form == Form::Full) {
    read_text(row, 22, t.stems_model);
    row.read(23, t.color_label);
    row.read(24, t.loudness_lufs);
    row.read(25, t.loudness_peak_dbtp);
  }
  return t;
}

}  // namespace torvex::database::detail
