/*
 * Checks how waveform peaks and MIDI mappings are kept in the database. A test saves and loads
 * through db() and uses raw() to look at the stored bytes or to put rows into states a save would
 * not leave. Raw statements without a WHERE clause rely on the table holding a single row.
 */
#include <gtest/gtest.h>

#include "library/database/db_fixture.h"

namespace torvex::database {
namespace {

using WaveformRows = test::LibraryTest;
using MidiRows = test::LibraryTest;

using Levels = std::vector<float>;

TEST_F(WaveformRows, LevelsArePackedLittleEndianFloats) {
  const auto id = insert(test::minimal_track("/m/a.wav"));
  EXPECT_FALSE(db().has_waveform(id).value());
  EXPECT_FALSE(db().get_waveform(id).value());
  const Levels peaks = {0.5f, -1.0f};
  const Levels bass = {0.25f};
  ASSERT_TRUE(db().save_waveform(id, peaks, 2048, std::span<const float>(bass), std::span<const float>(bass),
                                 std::span<const float>(Levels{})));
  // 0.5f is 0x3F000000 and goes in low byte first as 0000003F; -1.0f is 0xBF800000 and becomes
  // 000080BF.
  EXPECT_EQ(raw().text("SELECT hex(peaks) FROM waveforms"), "0000003F000080BF");
  // A band given as empty is a zero-length blob, not NULL, so it loads as an empty vector instead
  // of as absent.
  EXPECT_EQ(raw().text("SELECT length(high_peaks) || typeof(high_peaks) FROM waveforms"), "0blob");
  const auto back = db().get_waveform(id).value();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->peaks, peaks);
  EXPECT_EQ(back->sample_count, 2048u);
  EXPECT_EQ(back->bass_peaks, bass);
  EXPECT_EQ(back->high_peaks, Levels{});
  EXPECT_TRUE(db().has_waveform(id).value());

  ASSERT_TRUE(db().save_waveform(id, peaks, 2048, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM waveforms WHERE bass_peaks IS NULL AND mid_peaks IS NULL AND "
                         "high_peaks IS NULL"),
            1)
      << "a save without bands clears them";
  ASSERT_TRUE(db().delete_waveform(id));
  EXPECT_FALSE(db().has_waveform(id).value());
  ASSERT_TRUE(db().delete_waveform(id)) << "no row is no error";
}

TEST_F(WaveformRows, DamagedBandsReadAbsentAndDamagedPeaksFail) {
  const auto id = insert(test::minimal_track("/m/a.wav"));
  const Levels band = {1.0f};
  ASSERT_TRUE(db().save_waveform(id, Levels{0.5f}, 1, std::span<const float>(band), std::span<const float>(band),
                                 std::span<const float>(band)));
  // A float takes 4 bytes, so the ninth byte is a remainder that is dropped without an error.
  raw().exec("UPDATE waveforms SET peaks = X'0000003F000080BF00', bass_peaks = 'loud'");
  auto back = db().get_waveform(id).value();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->peaks, (Levels{0.5f, -1.0f})) << "9 bytes are two values";
  EXPECT_FALSE(back->bass_peaks) << "text is no band";
  EXPECT_EQ(back->mid_peaks, band);
  EXPECT_EQ(back->high_peaks, band);

  // Peaks are required: text, an integer or a real in their place fails the whole load, while a
  // band of the wrong type reads as absent.
  for (const char* damaged : {"'text'", "12", "0.5"}) {
    raw().exec(std::string("UPDATE waveforms SET peaks = ") + damaged);
    const auto read = db().get_waveform(id);
    ASSERT_FALSE(read) << damaged;
    EXPECT_EQ(read.error().kind(), DbErrorKind::InvalidColumnType) << damaged;
  }
}

TEST_F(MidiRows, OneActiveMappingPerDevice) {
  EXPECT_EQ(db().get_midi_mappings("x").error().to_string(), "Query returned no rows");
  EXPECT_FALSE(db().get_active_mapping().value());
  ASSERT_TRUE(db().save_midi_mapping("x", R"({"v":1})"));
  ASSERT_TRUE(db().save_midi_mapping("x", R"({"v":2})"));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM midi_mappings WHERE device_id = 'x'"), 1);
  EXPECT_EQ(db().get_midi_mappings("x").value(), R"({"v":2})");
  // The latest save takes over as the active mapping; the one for x stays readable by its device
  // id.
  ASSERT_TRUE(db().save_midi_mapping("y", R"({"y":1})"));
  EXPECT_EQ(db().get_active_mapping().value(), R"({"y":1})");
  EXPECT_EQ(db().get_midi_mappings("x").value(), R"({"v":2})");

  ASSERT_TRUE(db().save_midi_device("dev", "Old name"));
  raw().exec("UPDATE midi_devices SET enabled = 0, manufacturer = 'Acme'");
  // Saving a known device id also puts enabled back to 1 and clears the manufacturer, which gives
  // the last 1 in the expected text.
  ASSERT_TRUE(db().save_midi_device("dev", "New name"));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM midi_devices"), 1);
  EXPECT_EQ(raw().text("SELECT name || '|' || enabled || '|' || (manufacturer IS NULL) FROM midi_devices"),
            "New name|1|1");
}

TEST_F(MidiRows, AFailedInsertKeepsTheEarlierMappingActive) {
  ASSERT_TRUE(db().save_midi_mapping("x", R"({"v":1})"));
  // RAISE(ABORT) undoes the failing statement but not earlier ones in a transaction, so anything
  // the save did to the old mapping before its insert has to be rolled back separately.
  raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON midi_mappings BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto saved = db().save_midi_mapping("x", R"({"v":2})");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "refused");
  EXPECT_EQ(db().get_midi_mappings("x").value(), R"({"v":1})");
  EXPECT_EQ(db().get_active_mapping().value(), R"({"v":1})");
}

}  // namespace
}  // namespace torvex::database
