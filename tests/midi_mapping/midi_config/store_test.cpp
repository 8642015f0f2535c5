// The mapping file store on real folders: loading with overrides,
// validation, keys, the per-port choice, import and export.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "foundation/log.h"
#include "midi_config/midi_config.h"
#include "support/temp_dir.h"

namespace torvex::midi_config {
namespace {

namespace fs = std::filesystem;

std::string map_text(const std::string& device_name, const std::string& extra = "") {
  return "device_name = \"" + device_name + "\"\n" + extra +
         "\n[[mappings]]\nevent_type = \"note_on\"\nchannel = 0\nnote_or_cc = 1\naction = { type = \"Play\" }\n";
}

// Collects log lines for as long as the object lives and then puts the previous sink back. The
// sink holds this object's address, so the object must stay where it was built. The destructor
// body runs before the members are destroyed, so the sink is gone before the lines are.
class LogCapture {
 public:
  LogCapture() {
    old_ = foundation::set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { foundation::set_log_sink(old_); }
  std::vector<std::string> lines;

 private:
  foundation::LogSink old_;
};

TEST(Store, LoadsBuiltInsThenTheFolderWithOverrides) {
  test::TempDir data;
  auto plain = load_all(data.path());
  ASSERT_EQ(plain.size(), 7u);
  for (const auto& m : plain) {
    EXPECT_EQ(m.source, MapSource::Bundled);
    EXPECT_FALSE(m.path.has_value());
  }

  const fs::path dir = mappings_dir(data.path());
  // A folder whose name ends in .toml is met like a map file but cannot be read as one. It is
  // logged and skipped, and loading goes on.
  fs::create_directories(dir / "sub.toml");
  for (const auto& b : bundled_maps()) test::write_file(dir / std::string(b.file), std::string(b.text));
  // This file claims the device name of built-in map 1, so it takes over that slot and does not
  // add an eighth map.
  test::write_file(dir / "mine.toml", map_text("Pioneer DDJ-FLX2"));
  // Two files claim the same new device. They are taken in path order and the later one wins, so
  // only b-new.toml with author "second" survives.
  test::write_file(dir / "a-new.toml", map_text("New Device", "author = \"first\"\n"));
  test::write_file(dir / "b-new.toml", map_text("New Device", "author = \"second\"\n"));
  // The extension is compared with its case: this file is neither loaded nor logged.
  test::write_file(dir / "UPPER.TOML", map_text("Upper"));
  test::write_file(dir / "bad.toml", map_text("Bad", "version = -1\n"));
  // Capture starts only now, so the earlier load cannot add lines. The line count is checked
  // before the later all_configs and load_dir calls, which run while the sink is still in place.
  LogCapture log;
  const auto maps = load_all(data.path());
  // Seven built-in slots plus New Device make 8. The overriding file reuses a slot, and the bad
  // and unreadable ones add nothing.
  ASSERT_EQ(maps.size(), 8u);
  EXPECT_EQ(maps[0].source, MapSource::Bundled);
  EXPECT_EQ(maps[0].path, dir / "ddj-flx4.toml");
  // The identical copy only gains a path; the differing file after it in
  // path order overrides the built-in map in its place.
  EXPECT_EQ(maps[1].file, "mine.toml");
  EXPECT_EQ(maps[1].source, MapSource::UserOverride);
  EXPECT_EQ(maps[7].config.device_name, "New Device");
  EXPECT_EQ(maps[7].config.author, "second");
  EXPECT_EQ(maps[7].source, MapSource::User);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].rfind("[midi] skipping invalid map " + (dir / "bad.toml").string() +
                                   ": invalid MIDI mapping TOML: TOML parse error at line 2, column 11",
                               0),
            0u)
      << log.lines[0];
  EXPECT_EQ(log.lines[1], "[midi] skipping unreadable map " + (dir / "sub.toml").string());
  EXPECT_EQ(all_configs(data.path()).size(), 8u);
  // load_dir does not merge by device name: 7 built-in copies, mine.toml, a-new.toml and
  // b-new.toml give 10.
  EXPECT_EQ(load_dir(dir).size(), 10u);  // every parsable file, built-in copies included
}

TEST(Store, ValidationMessages) {
  const std::string binding =
      "\n[[mappings]]\nevent_type = \"note_on\"\nchannel = {c}\nnote_or_cc = {n}\n"
      "action = { type = \"Play\" }\n";
  // Fills a fresh copy of the binding template. Both placeholders are three characters long, and
  // the second is searched for after the first replacement, so a two-digit channel does not shift
  // it out of place.
  auto with = [&](int channel, int note) {
    std::string b = binding;
    b.replace(b.find("{c}"), 3, std::to_string(channel));
    b.replace(b.find("{n}"), 3, std::to_string(note));
    return b;
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // Validation stops at the first bad binding. In the case with five bindings, index 2 has channel
  // 16 and index 4 has note 130, yet only mappings[2] is reported. A name made only of blanks
  // counts as empty, and the limits themselves, channel 15 and note 127, are the last valid
  // values.
  const std::vector<Case> cases{
      {"device_name = \"   \"\nmappings = []\n", "device_name must not be empty"},
      {"device_name = \"X\"\nmappings = []\n",
       "map has no [[mappings]] — only unsupported-hardware placeholders (unsupported_reason set) may be empty"},
      {"device_name = \"X\"\nunsupported_reason = \"\"\nmappings = []\n", "ok"},
      {"device_name = \"X\"\n" + with(0, 1) + with(1, 2) + with(16, 3) + with(2, 4) + with(3, 130),
       "mappings[2]: channel 16 out of range (MIDI channels are 0-15)"},
      {"device_name = \"X\"\n" + with(15, 128), "mappings[0]: note_or_cc 128 out of range (0-127)"},
  };
  for (const auto& c : cases) {
    auto v = validate_map_body(c.text);
    EXPECT_EQ(v ? std::string("ok") : v.error().to_string(), c.message);
  }
  auto parsed = parse_config("device_name = 1\nmappings = []\n");
  ASSERT_FALSE(parsed);
  // The outer message says what failed and the cause says where. In "device_name = 1" the value is
  // character 15, which is where the caret points.
  EXPECT_EQ(parsed.error().message(), "invalid MIDI mapping TOML");
  ASSERT_NE(parsed.error().cause(), nullptr);
  EXPECT_EQ(parsed.error().cause()->message(),
            "TOML parse error at line 1, column 15\n  |\n1 | device_name = 1\n  |               ^\n"
            "invalid type: integer `1`, expected a string\n");
}

TEST(Store, KeysAndPreference) {
  test::TempDir data;
  auto maps = load_all(data.path());
  // Keys are trimmed and compared without case, against the device name or the file name with or
  // without .toml. A partial extension such as .tom matches nothing.
  const struct {
    std::string key;
    const char* device;
  } cases[] = {{"  pioneer ddj-flx4 ", "Pioneer DDJ-FLX4"},
               {"DDJ-FLX4", "Pioneer DDJ-FLX4"},
               {"DDJ-FLX4.TOML", "Pioneer DDJ-FLX4"},
               {"ddj-flx4.tom", nullptr},
               {"sx-kc211", "Panasonic SX-KC211"}};
  for (const auto& c : cases) {
    const LoadedMap* m = find_map(maps, c.key);
    if (c.device == nullptr) {
      EXPECT_EQ(m, nullptr) << c.key;
    } else {
      ASSERT_NE(m, nullptr) << c.key;
      EXPECT_EQ(m->config.device_name, c.device);
    }
  }
  // A key naming a built-in map by its device name and a user map by its file.
  fs::create_directories(mappings_dir(data.path()));
  // The file's stem equals a built-in device name while the map inside names another device, so
  // one key fits two maps. The user's file has to win.
  test::write_file(mappings_dir(data.path()) / "Pioneer DDJ-FLX2.toml", map_text("Someone Else"));
  // The earlier list was read before the file existed, so it has to be loaded again.
  maps = load_all(data.path());
  ASSERT_EQ(find_map(maps, "pioneer ddj-flx2")->config.device_name, "Someone Else");
  // Nothing here creates the folder "out", so the export has to make it.
  const fs::path out = data / "out" / "exported.toml";
  auto exported = export_map(data.path(), "Pioneer DDJ-FLX2", out);
  ASSERT_TRUE(exported) << exported.error().to_string();
  // The result is the device name of the map that was found, not the key that was asked for.
  EXPECT_EQ(*exported, "Someone Else");
  EXPECT_EQ(test::read_file(out), map_text("Someone Else"));
  // Exporting again to the same path replaces the file without asking, unlike import_map, which
  // needs its overwrite flag. This built-in map has no file in the folder, so its text comes from
  // the bundled copy.
  ASSERT_TRUE(export_map(data.path(), "ddj-rev1", out));
  EXPECT_EQ(test::read_file(out), bundled_maps()[2].text);
  EXPECT_EQ(export_map(data.path(), "nope\"", out).error().to_string(),
            "no mapping named \"nope\\\"\" (device name or file name)");
}

TEST(Store, ChoosesAMapPerPort) {
  // Builds a map in memory with just the fields that the choice depends on here, so no files are
  // needed.
  auto loaded = [](const std::string& name, std::optional<std::string> pattern, MapSource source) {
    LoadedMap m;
    m.config.device_name = name;
    m.config.match_pattern = std::move(pattern);
    m.source = source;
    return m;
  };
  // Both patterns occur in the port name. The user's map wins although its pattern is shorter and
  // it comes second in the list.
  std::vector<LoadedMap> maps{loaded("Long Built In", "controller one", MapSource::Bundled),
                              loaded("User", "one", MapSource::User)};
  EXPECT_EQ(resolve_for_device(maps, "Controller One")->config.device_name, "User");
  maps = {loaded("Short", "flx", MapSource::Bundled), loaded("Longer Name", "flx", MapSource::Bundled)};
  EXPECT_EQ(resolve_for_device(maps, "flx")->config.device_name, "Longer Name");
  // Source, pattern and name length are all equal here, so the later entry wins.
  maps = {loaded("Same A", "flx", MapSource::Bundled), loaded("Same B", "flx", MapSource::Bundled)};
  EXPECT_EQ(resolve_for_device(maps, "flx")->config.device_name, "Same B");
  // Bare configs carry no source, yet the tie is settled the same way, and the port is again
  // compared without case.
  std::vector<midi_mapping::MappingConfig> configs{maps[0].config, maps[1].config};
  EXPECT_EQ(config_for_device(configs, "FLX")->device_name, "Same B");
  EXPECT_EQ(config_for_device(configs, "none"), nullptr);
}

TEST(Store, ImportsUnderADerivedName) {
  test::TempDir data;
  test::TempDir source;
  // Each parenthesis becomes a dash in the stored name, while spaces and capitals stay as they
  // are.
  const fs::path copy = source / "My Map (copy).toml";
  test::write_file(copy, map_text("Pioneer DDJ-FLX4"));
  // The import replaces no file, but the map claims a built-in device name, so shadows_bundled is
  // true while replaced_file is false.
  auto first = import_map(data.path(), copy, false);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->to_json(),
            R"({"file":"My Map -copy-.toml","device_name":"Pioneer DDJ-FLX4","mappings":1,"replaced_file":false,)"
            R"("shadows_bundled":true})");
  EXPECT_EQ(test::read_file(mappings_dir(data.path()) / "My Map -copy-.toml"), map_text("Pioneer DDJ-FLX4"));

  // The source now has different content under the same name. That tells a refused import, which
  // must leave the first text in place, from one that wrote anyway.
  test::write_file(copy, map_text("Other"));
  auto again = import_map(data.path(), copy, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            "a user mapping named My Map -copy-.toml already exists — confirm overwrite to replace it");
  EXPECT_EQ(test::read_file(mappings_dir(data.path()) / "My Map -copy-.toml"), map_text("Pioneer DDJ-FLX4"));
  auto replaced = import_map(data.path(), copy, true);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->replaced_file);
  // "Other" is not the name of a built-in map, so replacing the file also ends the shadowing.
  EXPECT_FALSE(replaced->shadows_bundled);

  // The stem of this name is "...", which leaves nothing to build a file name from. The content is
  // valid, so the refusal can only be about the name.
  const fs::path dots = source / "....toml";
  test::write_file(dots, map_text("X"));
  EXPECT_EQ(import_map(data.path(), dots, false).error().to_string(),
            "source file needs a usable name (got \"" + dots.string() + "\")");
  const fs::path invalid = source / "invalid.toml";
  test::write_file(invalid, "device_name = \"X\"\nmappings = []\n");
  EXPECT_EQ(import_map(data.path(), invalid, false).error().to_string(),
            invalid.string() +
                " is not a valid Torvex DJ MIDI mapping: map has no [[mappings]] — only "
                "unsupported-hardware placeholders (unsupported_reason set) may be empty");
  EXPECT_EQ(import_map(data.path(), source / "missing.toml", false).error().to_string(),
            "could not read " + (source / "missing.toml").string() + ": No such file or directory (os error 2)");
}

// A write that fails part-way (the file size limit) leaves the map that was
// there whole: the new text goes to a temporary file that replaces the old
// one only once it is complete.
TEST(Store, AFailedOverwriteKeepsTheOldMap) {
  test::TempDir data;
  test::TempDir source;
  const fs::path file = source / "big.toml";
  test::write_file(file, map_text("Small"));
  ASSERT_TRUE(import_map(data.path(), file, false));
  // The 4000 characters take the new map well past the 1024-byte limit set below. The source file
  // has to be written first, because the limit would stop this write too.
  test::write_file(file, map_text("Big", "comment = \"" + std::string(4000, 'x') + "\"\n"));

  // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write returns an error that import_map can report.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  rlimit small = old_limit;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit and the handler are restored before any check, because a failing ASSERT returns at
  // once and would leave both changed for the tests that follow.
  auto result = import_map(data.path(), file, true);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string().rfind("write " + (mappings_dir(data.path()) / "big.toml").string() + ": ", 0),
            0u)
      << result.error().to_string();
  EXPECT_EQ(test::read_file(mappings_dir(data.path()) / "big.toml"), map_text("Small"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(mappings_dir(data.path()))) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(Store, MapSourceNames) {
  EXPECT_EQ(name_of(MapSource::Bundled), "bundled");
  EXPECT_EQ(name_of(MapSource::UserOverride), "user_override");
  EXPECT_EQ(name_of(MapSource::User), "user");
}

}  // namespace
}  // namespace torvex::midi_config
