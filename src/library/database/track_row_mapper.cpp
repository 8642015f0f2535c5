#include "database/detail/track_row_mapper.h"

namespace torvex::database::detail {

models::Track TrackRowMapper::map(const Row& row, Form form) {
  models::Track t;
  t.id = row.get<std::int64_t>(0);
  row.read(1, t.path);
  row.read(2, t.title);
  row.read(3, t.artist);
  row.read(4, t.album);
  row.read(5, t.album_artist);
  row.read(6, t.year);
  row.read(7, t.genre);
  row.read(8, t.track_number);
  row.read(9, t.duration);
  row.read(10, t.bitrate);
  row.read(11, t.sample_rate);
  row.read(12, t.codec);
  row.read(13, t.file_size);
  row.read(14, t.fingerprint);
  row.read(15, t.musicbrainz_id);
  row.read(16, t.artwork_path);
  row.read(17, t.bpm);
  row.read(18, t.key);
  row.read(19, t.energy);
  row.read(20, t.added_at);
  row.read(21, t.play_count);
  if (form == Form::Full) {
    row.read(22, t.stems_model);
    row.read(23, t.color_label);
    row.read(24, t.loudness_lufs);
    row.read(25, t.loudness_peak_dbtp);
  }
  return t;
}

}  // namespace torvex::database::detail
