// The seven built-in maps and their installation into real folders.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "midi_config/midi_config.h"
#include "support/temp_dir.h"

namespace torvex::midi_config {
namespace {

namespace fs = std::filesystem;
using midi_mapping::DeckTarget;

// The three vectors and the numeric indexes below follow the order of bundled_maps(), which
// bundled_defaults() shares, so adding or moving a map means updating all of them together. The
// size check is an ASSERT because the loop goes on to index entries 0 to 6.
TEST(Bundled, SevenMapsWithTheirBindings) {
  const auto maps = bundled_defaults();
  ASSERT_EQ(maps.size(), 7u);
  const std::vector<std::string> files{"ddj-flx4.toml",
                                       "ddj-flx2.toml",
                                       "ddj-rev1.toml",
                                       "numark-mixtrack-pro-fx.toml",
                                       "native-instruments-kontrol-s2-mk3.toml",
                                       "native-instruments-kontrol-s4-mk3.toml",
                                       "sx-kc211.toml"};
  const std::vector<std::string> names{"Pioneer DDJ-FLX4",
                                       "Pioneer DDJ-FLX2",
                                       "Pioneer DDJ-REV1",
                                       "Numark Mixtrack Pro FX",
                                       "Native Instruments Traktor Kontrol S2 MK3",
                                       "Native Instruments Traktor Kontrol S4 MK3",
                                       "Panasonic SX-KC211"};
  // Entry 5, the Kontrol S4 MK3, has zero bindings and still has to pass validate_map_body: its
  // unsupported_reason is what permits an empty map.
  const std::vector<std::size_t> counts{56, 56, 67, 60, 67, 0, 32};
  for (std::size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(bundled_maps()[k].file, files[k]);
    EXPECT_EQ(maps[k].device_name, names[k]);
    EXPECT_EQ(maps[k].mappings.size(), counts[k]) << names[k];
    EXPECT_TRUE(validate_map_body(bundled_maps()[k].text)) << names[k];
    EXPECT_TRUE(maps[k].led_feedback.empty() && maps[k].display.empty());
    for (const auto& m : maps[k].mappings) {
      EXPECT_FALSE(m.shift_layer || m.jog_mode);
      if (m.value_mapping) {
        EXPECT_EQ(m.value_mapping->curve, midi_mapping::MappingCurve::Linear);
      }
    }
  }
  EXPECT_EQ(maps[0].tested, true);
  EXPECT_EQ(maps[1].tested, false);
  EXPECT_EQ(maps[5].unsupported_reason,
            "The Kontrol S4 MK3 has no MIDI mode (HID protocol only; NI community post 35764) — it cannot be driven "
            "over MIDI. HID support is a future integration.");
  const auto& kc = maps[6];
  EXPECT_EQ(kc.version, 1u);
  EXPECT_FALSE(kc.tested || kc.device || kc.author || kc.source_url);
  for (const auto& m : kc.mappings) EXPECT_EQ(m.deck, DeckTarget::Focused);
  EXPECT_EQ(kc.mappings[0].action.type, midi_mapping::ActionType::ClipLaunch);
  // The softest note-on, velocity 1, has to come out as 0.05 and not as the 1/127, about 0.0079,
  // of a plain division.
  EXPECT_NEAR(*kc.mappings[0].extract_value(midi_mapping::MidiEvent::note_on(36, 1, 0)), 0.05, 1e-12);
  EXPECT_EQ(kc.mappings[31].action.slot, 15);
  // The DDJ-FLX4's tempo fader runs backwards; its pads give hot cues 1 to 8.
  const auto& flx4 = maps[0];
  EXPECT_EQ(flx4.mappings[9].action.type, midi_mapping::ActionType::SetRate);
  EXPECT_EQ(flx4.mappings[9].value_mapping->output_min, 1.08);
  EXPECT_EQ(flx4.mappings[24].action.number, 1);
  // Channels are counted from 0 here, so 7 is what a controller manual usually calls channel 8.
  EXPECT_EQ(flx4.mappings[24].channel, 7);
  // A disabled binding stays in the list with its label, so it is part of the 67 counted for this
  // map above.
  EXPECT_EQ(maps[2].mappings[28].label, "SHIFT (disabled)");
  EXPECT_FALSE(maps[2].mappings[28].enabled);
}

// The return type needs the word struct because the function stat hides the type of the same name.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

// Three installations run on one folder, and each step relies on what the previous one left: an
// empty folder is filled, complete files are left alone, and then only the file that is not text
// is put back.
TEST(Bundled, InstallsOnceAndLeavesTheUsersEdits) {
  test::TempDir data;
  const fs::path dir = mappings_dir(data.path());
  ASSERT_TRUE(install_bundled_defaults(data.path()));
  for (const auto& b : bundled_maps()) EXPECT_EQ(test::read_file(dir / std::string(b.file)), b.text);

  // Replacing a file by renaming a finished one over it gives the name a new inode, so an equal
  // st_ino after the second run shows that no replacement took place.
  const auto before = stat_of(dir / "sx-kc211.toml");
  ASSERT_TRUE(install_bundled_defaults(data.path()));
  EXPECT_EQ(stat_of(dir / "sx-kc211.toml").st_ino, before.st_ino);  // nothing written again

  // The added line is a TOML comment, so the file still parses as the same map and differs from
  // the built-in text only in its bytes. That is enough to make it a UserOverride below.
  const std::string edited = std::string(bundled_maps()[0].text) + "\n# mine\n";
  test::write_file(dir / "ddj-flx4.toml", edited);
  // The bytes FF and FE cannot occur in UTF-8, so this file holds no user edits worth keeping and
  // the next installation restores the built-in text.
  test::write_file(dir / "ddj-flx2.toml", "\xff\xfe not text");
  ASSERT_TRUE(install_bundled_defaults(data.path()));
  EXPECT_EQ(test::read_file(dir / "ddj-flx4.toml"), edited);
  EXPECT_EQ(test::read_file(dir / "ddj-flx2.toml"), bundled_maps()[1].text);
  const auto maps = load_all(data.path());
  ASSERT_EQ(maps.size(), 7u);
  EXPECT_EQ(maps[0].source, MapSource::UserOverride);
  EXPECT_EQ(maps[1].source, MapSource::Bundled);
  // A byte-identical copy on disk still counts as Bundled, but the map now carries the path of
  // that copy.
  EXPECT_TRUE(maps[1].path.has_value());
}

// Files are written in the order of bundled_maps() and the first failure ends the run. The two
// maps before the blocked name stay on disk, and those after it are never written.
TEST(Bundled, AFolderAtTheThirdNameStopsTheInstallation) {
  test::TempDir data;
  const fs::path dir = mappings_dir(data.path());
  fs::create_directories(dir / "ddj-rev1.toml" / "inside");
  auto installed = install_bundled_defaults(data.path());
  ASSERT_FALSE(installed);
  // message() holds only the outermost text; the system's reason is a separate cause.
  EXPECT_EQ(installed.error().message(), "write " + (dir / "ddj-rev1.toml").string());
  EXPECT_TRUE(fs::exists(dir / "ddj-flx2.toml"));
  EXPECT_FALSE(fs::exists(dir / "numark-mixtrack-pro-fx.toml"));
  EXPECT_FALSE(fs::exists(dir / "sx-kc211.toml"));
  EXPECT_EQ(load_all(data.path()).size(), 7u);  // loading still offers every built-in map
}

TEST(Bundled, APortResolvesToItsMap) {
  test::TempDir data;
  const auto maps = load_all(data.path());
  // The ports differ from the device names on purpose: one lacks the maker's name, one is in
  // capitals, and "USB MIDI Interface" shares no word with the SX-KC211's name, so a comparison of
  // names alone could not find it.
  const struct {
    std::string port;
    std::string device;
  } cases[] = {{"DDJ-FLX4 MIDI 1", "Pioneer DDJ-FLX4"},
               {"USB MIDI Interface", "Panasonic SX-KC211"},
               {"PIONEER DDJ-REV1", "Pioneer DDJ-REV1"},
               {"Traktor Kontrol S2 MK3", "Native Instruments Traktor Kontrol S2 MK3"},
               {"Numark Mixtrack Pro FX", "Numark Mixtrack Pro FX"}};
  for (const auto& c : cases) {
    const LoadedMap* m = resolve_for_device(maps, c.port);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(m, nullptr) << c.port;
    EXPECT_EQ(m->config.device_name, c.device) << c.port;
  }
  EXPECT_EQ(resolve_for_device(maps, "Launchpad"), nullptr);
}

}  // namespace
}  // namespace torvex::midi_config
