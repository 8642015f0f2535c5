// Written maps read back equal through both writers: the built-in maps,
// generated records covering every variant, and python3's tomllib reading
// what the TOML writer wrote.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "midi_config/midi_config.h"
#include "midi_mapping/midi_mapping.h"
#include "midi_mapping/reading.h"
#include "support/temp_dir.h"

namespace torvex::midi_mapping {
namespace {

// Checks that a config survives being written and read again, in TOML, in JSON text and as a
// parsed JSON value. One helper does the three trips and compares whole configs, and it is fed the
// built-in maps, a small map with its exact text, and generated records. The generator draws its
// fields from a seeded engine, so a seed names one config. A last test has Python read the TOML
// and compares that with the JSON writer's output, so that a mistake shared by our TOML writer and
// reader would still show.
void expect_round_trips(const MappingConfig& c, bool json_too = true) {
  const std::string toml = write_mapping_toml(c);
  auto from_toml = read_mapping_toml(toml);
  // A failed ASSERT returns from this helper only, so the caller goes on to its next map. The text
  // is added to the message because the error alone would not show what was written.
  ASSERT_TRUE(from_toml) << from_toml.error().render() << toml;
  EXPECT_EQ(*from_toml, c) << toml;
  // JSON cannot carry infinities, so maps that hold them are checked through TOML alone.
  if (!json_too) return;
  const std::string json = write_mapping_json(c);
  auto from_json = read_mapping_json(json);
  ASSERT_TRUE(from_json) << from_json.error().message() << json;
  EXPECT_EQ(*from_json, c) << json;
  auto from_value = read_mapping_json_value(nlohmann::json::parse(json));
  ASSERT_TRUE(from_value) << from_value.error().message();
  EXPECT_EQ(*from_value, c);
}

TEST(RoundTrip, BuiltInMaps) {
  const auto maps = midi_config::bundled_defaults();
  // Guards against an empty or shortened list, with which the loop below would pass without
  // testing much.
  ASSERT_EQ(maps.size(), 7u);
  for (const auto& m : maps) expect_round_trips(m);
}

TEST(RoundTrip, WrittenFormsOfASmallMap) {
  MappingConfig c;
  c.device_name = "X";
  // An empty mappings list is still written out, while absent optional fields and the empty LED
  // and display lists leave no trace.
  EXPECT_EQ(write_mapping_toml(c), "version = 1\ndevice_name = \"X\"\nmappings = []\n");
  EXPECT_EQ(write_mapping_json(c), R"({"version":1,"device_name":"X","mappings":[]})");
  c.tested = false;
  MidiMapping m;
  m.action.type = ActionType::Sync;
  // The minimum lies above the maximum on purpose: an inverted range must be kept and not sorted.
  m.value_mapping = ValueMapping{0, 127, 1.08, 0.92, MappingCurve::Linear};
  c.mappings.push_back(m);
  const std::string toml = write_mapping_toml(c);
  // The absent `enabled` of Sync is left out here, because TOML has no null. The JSON form below
  // writes it as null.
  EXPECT_EQ(
      toml,
      "version = 1\ndevice_name = \"X\"\ntested = false\n\n[[mappings]]\nevent_type = \"note_on\"\nchannel = 0\n"
      "note_or_cc = 0\naction = { type = \"Sync\" }\ndeck = \"focused\"\n"
      "value_mapping = { input_min = 0, input_max = 127, output_min = 1.08, output_max = 0.92, curve = \"linear\" }\n"
      "enabled = true\n");
  EXPECT_EQ(write_mapping_json(c),
            R"({"version":1,"device_name":"X","tested":false,"mappings":[{"event_type":"note_on","channel":0,)"
            R"("note_or_cc":0,"action":{"type":"Sync","enabled":null},"deck":"focused","value_mapping":{"input_min":0,)"
            R"("input_max":127,"output_min":1.08,"output_max":0.92,"curve":"linear"},"enabled":true}]})");
  expect_round_trips(c);

  c.mappings[0].value_mapping->output_min = std::numeric_limits<double>::infinity();
  c.mappings[0].value_mapping->output_max = 1.0;
  // TOML has a word for infinity, and a whole number keeps its ".0" so that it stays a float when
  // read.
  EXPECT_NE(write_mapping_toml(c).find("output_min = inf, output_max = 1.0,"), std::string::npos);
  EXPECT_NE(write_mapping_json(c).find(R"("output_min":null,"output_max":1.0,)"), std::string::npos);
  expect_round_trips(c, false);
  // Only the text is checked for NaN, since NaN is unequal to itself and a round trip could not
  // compare equal.
  c.mappings[0].value_mapping->output_min = std::nan("");
  EXPECT_NE(write_mapping_toml(c).find("output_min = nan,"), std::string::npos);
}

// A record of every kind, its fields drawn from a seeded generator.
class Generator {
 public:
  // The same seed gives the same config within one build. The engine's sequence is fixed by the
  // C++ standard, but the distributions may differ between standard libraries.
  explicit Generator(unsigned seed) : rng_(seed) {}

  MappingConfig config() {
    MappingConfig c;
    c.version = pick<std::uint32_t>(0, 5);
    c.device_name = text();
    if (coin()) c.match_pattern = text();
    if (coin()) c.author = text();
    // Two draws: the first decides whether the field is present, the second its value, so absent,
    // true and false all occur.
    if (coin()) c.tested = coin();
    if (coin()) c.source_url = text();
    if (coin()) c.unsupported_reason = text();
    if (coin()) c.device = DeviceMeta{{text(), text()}};
    // One binding for each action type, so every variant appears in each config and does not
    // depend on luck.
    for (std::size_t k = 0; k < kActionTypeCount; ++k) c.mappings.push_back(binding(static_cast<ActionType>(k)));
    // The 9 is the number of LED source kinds and has to grow with the enum, or a new kind goes
    // untested.
    for (int k = 0; k < 9; ++k) c.led_feedback.push_back(led(static_cast<LedSourceKind>(k)));
    for (int k = 0; k < 4; ++k) c.display.push_back(display());
    return c;
  }

 private:
  template <class T>
  T pick(T lo, T hi) {
    // Both ends are included. T must not be an 8-bit type, which the standard distribution does
    // not allow; byte() therefore draws an int and narrows it.
    return std::uniform_int_distribution<T>(lo, hi)(rng_);
  }
  bool coin() { return pick<int>(0, 1) == 1; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(pick<int>(0, 255)); }
  double number() {
    // Zero and whole numbers get a quarter of the draws each, since their written form needs a
    // decimal point. The other half are reals with long fractions.
    switch (pick<int>(0, 3)) {
      case 0:
        return 0.0;
      case 1:
        return static_cast<double>(pick<int>(-100, 100));
      default:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
    }
  }
  std::string text() {
    // Pieces that need escaping or take several bytes: quotes, a backslash, tab, newline, a
    // control character, accented letters. The index drawn below runs from 0 to 10 and must match
    // these eleven entries.
    static const std::vector<std::string> pieces{"DDJ", " ", "é€", "\"", "\\", "\t", "\n", "|", "x", "\x01", "ü"};
    std::string out;
    // Zero pieces give an empty string, so a field that is present but empty is covered as well as
    // an absent one.
    const int n = pick<int>(0, 6);
    for (int k = 0; k < n; ++k) out += pieces[static_cast<std::size_t>(pick<int>(0, 10))];
    return out;
  }
  template <class E>
  E any(int count) {
    // Works only for enums whose values run from 0 without gaps, with count equal to their number.
    return static_cast<E>(pick<int>(0, count - 1));
  }
  std::optional<bool> maybe_bool() {
    if (coin()) return std::nullopt;
    return coin();
  }

  MidiAction action(ActionType type) {
    MidiAction a;
    a.type = type;
    // Takes the variant's field list from the reader's own description and fills just those slots.
    // The description is indexed by the action type, so its variants must stand in enum order.
    for (const auto& f : reading::action_desc().variants[static_cast<std::size_t>(type)].fields) {
      using reading::Slot;
      switch (f.slot) {
        case Slot::Number:
          a.number = byte();
          break;
        case Slot::ClipSlot:
          a.slot = byte();
          break;
        case Slot::Unit:
          a.unit = byte();
          break;
        case Slot::Param:
          a.param = byte();
          break;
        case Slot::Preset:
          a.preset = byte();
          break;
        case Slot::Amount:
          a.amount = number();
          break;
        case Slot::Beats:
          // The whole unsigned range, whereas Steps below covers the whole signed one.
          a.beats = pick<std::uint32_t>(0, 4294967295u);
          break;
        case Slot::Steps:
          a.steps =
              pick<std::int32_t>(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
          break;
        case Slot::Band:
          a.band = text();
          break;
        case Slot::Stem:
          a.stem = any<StemsChannel>(5);
          break;
        case Slot::Mode:
          a.mode = any<JogMode>(3);
          break;
        case Slot::Enabled:
          a.enabled = maybe_bool();
          break;
        default:
          break;
      }
    }
    return a;
  }

  MidiMapping binding(ActionType type) {
    MidiMapping m;
    m.event_type = any<MidiEventType>(4);
    m.channel = byte();
    m.note_or_cc = byte();
    m.action = action(type);
    m.deck = any<DeckTarget>(5);
    // The bounds are drawn independently and may be reversed; that does no harm here, as no value
    // is computed from them.
    if (coin()) m.value_mapping = ValueMapping{byte(), byte(), number(), number(), any<MappingCurve>(3)};
    m.enabled = coin();
    if (coin()) m.shift_layer = byte();
    if (coin()) m.jog_mode = any<JogMode>(3);
    if (coin()) m.label = text();
    if (coin()) m.comment = text();
    return m;
  }

  LedMapping led(LedSourceKind kind) {
    LedMapping l;
    l.event_type = any<MidiEventType>(4);
    l.channel = byte();
    l.note_or_cc = byte();
    l.source.kind = kind;
    switch (kind) {
      case LedSourceKind::Mapping:
        // Stops at the largest signed 64-bit number, because that is as far as a TOML integer is
        // sure to reach.
        l.source.index = pick<std::uint64_t>(0, std::numeric_limits<std::int64_t>::max());
        break;
      case LedSourceKind::HotCuePresent:
        l.source.deck = any<DeckTarget>(5);
        l.source.slot = byte();
        break;
      case LedSourceKind::FxUnitActive:
        l.source.unit = byte();
        break;
      case LedSourceKind::StemMuted:
        l.source.stem = any<StemsChannel>(5);
        break;
      default:
        // The remaining kinds carry a deck and nothing else.
        l.source.deck = any<DeckTarget>(5);
        break;
    }
    l.on_value = byte();
    l.off_value = byte();
    return l;
  }

  DisplayMapping display() {
    DisplayMapping d;
    if (coin()) d.sysex_prefix = std::vector<std::uint8_t>{byte(), byte(), byte()};
    if (coin()) d.nrpn_param = std::array<std::uint8_t, 2>{byte(), byte()};
    d.content.kind = any<DisplayContentKind>(2);
    // Global content has no deck in its written form, so one set here would be lost on the way.
    if (d.content.kind == DisplayContentKind::Deck) d.content.deck = any<DeckTarget>(5);
    d.content.field = any<DisplayField>(8);
    if (coin()) d.max_chars = byte();
    return d;
  }

  // Every draw advances this state, so adding or reordering draws changes all that follows for a
  // given seed.
  std::mt19937 rng_;
};

TEST(RoundTrip, GeneratedRecordsOfEveryVariant) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // Adds the seed to failures reported inside the helper, which is enough to rebuild the config.
    SCOPED_TRACE(seed);
    expect_round_trips(Generator(seed).config());
  }
}

// python3's tomllib reads the TOML writer's text into the same document
// that the JSON writer writes (bar the JSON nulls of absent values).
nlohmann::json without_nulls(const nlohmann::json& j) {
  if (j.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : j.items()) {
      // Drops null members at any depth, because the JSON writer spells absent values as null and
      // TOML leaves them out.
      if (!v.is_null()) out[k] = without_nulls(v);
    }
    return out;
  }
  if (j.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    // Elements of arrays are cleaned but not removed, so positions and lengths stay as they were.
    for (const auto& v : j) out.push_back(without_nulls(v));
    return out;
  }
  return j;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that could not be opened gives empty output, which the caller's search for a line end
  // then reports.
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(RoundTrip, TomllibReadsWhatTheWriterWrote) {
  torvex::test::TempDir dir;
  std::vector<MappingConfig> maps = midi_config::bundled_defaults();
  for (unsigned seed = 1; seed <= 5; ++seed) maps.push_back(Generator(seed).config());
  std::string paths;
  for (std::size_t k = 0; k < maps.size(); ++k) {
    const auto path = dir / ("map" + std::to_string(k) + ".toml");
    torvex::test::write_file(path, write_mapping_toml(maps[k]));
    paths += " " + path.string();
  }
  // json.dumps escapes line breaks inside strings, so each file yields exactly one line, in the
  // order of the arguments.
  const std::string out = run(
      "python3 -c 'import json,sys,tomllib\nfor p in sys.argv[1:]: print(json.dumps(tomllib.load(open(p, \"rb\"))))'" +
      paths);
  std::size_t start = 0;
  for (std::size_t k = 0; k < maps.size(); ++k) {
    const std::size_t end = out.find('\n', start);
    // Too few lines means that Python stopped early, for instance because it has no tomllib (part
    // of Python since 3.11) or could not parse a file.
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_EQ(nlohmann::json::parse(out.substr(start, end - start)),
              without_nulls(nlohmann::json::parse(write_mapping_json(maps[k]))))
        << k;
    start = end + 1;
  }
}

}  // namespace
}  // namespace torvex::midi_mapping
