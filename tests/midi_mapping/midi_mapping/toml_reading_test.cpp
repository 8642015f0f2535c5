// Reading whole mapping files from TOML: fields, defaults, scalars,
// enumerations, lists, datetimes, unknown keys, and the drawn errors.

#include <gtest/gtest.h>

#include <cmath>

#include "midi_mapping/midi_mapping.h"
#include "reading_support.h"

namespace torvex::midi_mapping {
namespace {

using test::doc_with_binding;
using test::toml_message;

// Checks how mapping files written in TOML become MidiMapping values, and which exact error text a
// refused file gives. Each test builds a document as a string, mostly through doc_with_binding
// when one binding is enough, and reads it afresh, so the tests share no mutable state and can run
// in any order. Tables of accepted and refused inputs go through toml_message, which yields "ok"
// or the bare message. The other tests call read_mapping_toml to look at the values read, or at
// the error's rendered position, source line and carets.
TEST(TomlReading, MinimalMapTakesItsDefaults) {
  auto read = read_mapping_toml("device_name = \"X\"\nmappings = []\n");
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(read->version, 1u);
  EXPECT_FALSE(read->tested.has_value());
  EXPECT_FALSE(read->device.has_value());
  EXPECT_TRUE(read->led_feedback.empty());
  EXPECT_TRUE(read->display.empty());

  // With no changes the helper's binding carries just what a binding needs, so the values checked
  // below come from the reader's defaults.
  auto binding = read_mapping_toml(doc_with_binding({}));
  ASSERT_TRUE(binding) << binding.error().render();
  const MidiMapping& m = binding->mappings.at(0);
  EXPECT_EQ(m.deck, DeckTarget::Focused);
  EXPECT_TRUE(m.enabled);
  // The `||` chain is false only when each of the five optionals is empty, so one check covers
  // them all.
  EXPECT_FALSE(m.value_mapping || m.shift_layer || m.jog_mode || m.label || m.comment);
}

// One row of the table below: edits to a valid binding and the outcome they must give.
struct MessageCase {
  const char* name;
  // Key and raw TOML source for its value, so a string brings its own quotes: `"\"true\""` is a
  // string while `1` is an integer. An empty value takes the key out of the binding, which is how
  // the missing-field rows are made.
  std::vector<std::pair<std::string, std::string>> changes;
  // Either "ok" or the whole message, compared for equality; the position is left to the tests
  // that render errors.
  std::string message;
};

class BindingMessages : public ::testing::TestWithParam<MessageCase> {};

// Accepted and refused rows share one comparison, because success is itself the text "ok".
TEST_P(BindingMessages, ReadOrRefuseWithTheExactText) {
  EXPECT_EQ(toml_message(doc_with_binding(GetParam().changes)), GetParam().message);
}

// The order of the names is part of the expected text, so a change to the list of event types has
// to be repeated here.
const std::string kEventTypes = "one of `note_on`, `note_off`, `control_change`, `pitch_bend`";

// Integers are held to the range of their type alone: channel 16 and note 200 read, while 256 does
// not fit a u8. An enumeration is a string or a table with exactly one key, whose value must be an
// empty table or array. Unknown keys are skipped, so the misspelled `curv` shows up as a missing
// `curve`. A struct also reads from an array, by position. A datetime counts as a map without
// known fields where a struct or string is wanted. Row names become test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingMessages,
    ::testing::Values(
        MessageCase{"hex_and_separators", {{"note_or_cc", "0x3C"}, {"channel", "1_0"}}, "ok"},
        MessageCase{"channel_16_reads", {{"channel", "16"}, {"note_or_cc", "200"}}, "ok"},
        MessageCase{"channel_float", {{"channel", "1.0"}}, "invalid type: floating point `1.0`, expected u8"},
        MessageCase{"channel_256", {{"channel", "256"}}, "invalid value: integer `256`, expected u8"},
        MessageCase{"channel_negative", {{"channel", "-1"}}, "invalid value: integer `-1`, expected u8"},
        MessageCase{"enabled_string", {{"enabled", "\"true\""}}, "invalid type: string \"true\", expected a boolean"},
        MessageCase{"enabled_integer", {{"enabled", "1"}}, "invalid type: integer `1`, expected a boolean"},
        MessageCase{
            "event_type_case", {{"event_type", "\"Note_On\""}}, "unknown variant `Note_On`, expected " + kEventTypes},
        MessageCase{"event_type_table", {{"event_type", "{ control_change = {} }"}}, "ok"},
        MessageCase{
            "deck_capital", {{"deck", "\"A\""}}, "unknown variant `A`, expected one of `a`, `b`, `c`, `d`, `focused`"},
        MessageCase{"deck_empty_table", {{"deck", "{}"}}, "wanted exactly 1 element, found 0 elements"},
        MessageCase{"deck_integer", {{"deck", "1"}}, "wanted string or table"},
        MessageCase{"deck_datetime", {{"deck", "1979-05-27"}}, "wanted string or table"},
        MessageCase{"curve_table",
                    {{"value_mapping",
                      "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curve = { linear = {} } }"}},
                    "ok"},
        MessageCase{"curve_table_array",
                    {{"value_mapping",
                      "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curve = { linear = [] } }"}},
                    "ok"},
        MessageCase{"curve_table_integer",
                    {{"value_mapping",
                      "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curve = { linear = 1 } }"}},
                    "expected table, found integer"},
        MessageCase{
            "curve_table_full",
            {{"value_mapping",
              "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curve = { linear = { a = 1 } } }"}},
            "expected empty table"},
        MessageCase{"curve_array_full",
                    {{"value_mapping",
                      "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curve = { linear = [1] } }"}},
                    "expected empty array"},
        MessageCase{"curve_two_keys",
                    {{"value_mapping",
                      "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curve = { linear = {}, "
                      "exponential = {} } }"}},
                    "wanted exactly 1 element, more than 1 element"},
        MessageCase{
            "curve_empty",
            {{"value_mapping", "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curve = {} }"}},
            "wanted exactly 1 element, found 0 elements"},
        MessageCase{"curve_array",
                    {{"value_mapping",
                      "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curve = [\"linear\"] }"}},
                    "wanted string or table"},
        MessageCase{"curve_missing",
                    {{"value_mapping",
                      "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curv = \"linear\" }"}},
                    "missing field `curve`"},
        MessageCase{"input_min_float",
                    {{"value_mapping",
                      "{ input_min = 0.0, input_max = 127, output_min = 0, output_max = 1, curve = \"linear\" }"}},
                    "invalid type: floating point `0.0`, expected u8"},
        MessageCase{"value_mapping_array", {{"value_mapping", "[0, 127, 0.0, 1.0, \"linear\"]"}}, "ok"},
        MessageCase{"value_mapping_short",
                    {{"value_mapping", "[0, 127]"}},
                    "invalid length 2, expected struct ValueMapping with 5 elements"},
        MessageCase{"value_mapping_datetime", {{"value_mapping", "1979-05-27T07:32:00Z"}}, "missing field `input_min`"},
        MessageCase{"value_mapping_empty", {{"value_mapping", "{}"}}, "missing field `input_min`"},
        MessageCase{"value_mapping_string",
                    {{"value_mapping", "\"x\""}},
                    "invalid type: string \"x\", expected struct ValueMapping"},
        MessageCase{
            "misspelled_key", {{"event_type", ""}, {"Event_Type", "\"note_on\""}}, "missing field `event_type`"},
        MessageCase{"channel_before_action", {{"channel", ""}, {"action", ""}}, "missing field `channel`"},
        MessageCase{"missing_action", {{"action", ""}}, "missing field `action`"},
        MessageCase{"unknown_keys_skipped",
                    {{"colour", "{ when = 1979-05-27, nested = [[1, 2], { a = [] }] }"}, {"enable", "false"}},
                    "ok"},
        MessageCase{"shift_layer_byte", {{"shift_layer", "2"}}, "ok"},
        MessageCase{"shift_layer_bool", {{"shift_layer", "true"}}, "invalid type: boolean `true`, expected u8"},
        MessageCase{"label_datetime", {{"label", "07:32:00"}}, "invalid type: map, expected a string"},
        MessageCase{"binding_array", {{"jog_mode", "\"scratch\""}}, "ok"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TomlReading, RootFieldsAndLists) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A binding given as an array is filled by position: four elements suffice and the remaining
  // seven take defaults, but three stop short of the action and are refused with the full count of
  // 11. An unknown root table such as `[future]` is skipped with all it holds.
  const std::vector<Case> cases{
      {"version = -3\ndevice_name = \"X\"\nmappings = []\n", "invalid value: integer `-3`, expected u32"},
      {"device_name = \"X\"\n[mappings]\nchannel = 1\n", "invalid type: map, expected a sequence"},
      {"device_name = \"X\"\nmappings = {}\n", "invalid type: map, expected a sequence"},
      {"mappings = []\n", "missing field `device_name`"},
      {"author = 1979-05-27\ndevice_name = \"X\"\nmappings = []\n", "invalid type: map, expected a string"},
      {"device_name = \"X\"\ndevice = 1979-05-27\nmappings = []\n", "ok"},
      {"device_name = \"X\"\ndevice = {}\nmappings = []\n", "ok"},
      {"device_name = \"X\"\nmappings = []\n[future]\nanything = [1, \"two\", { three = 3 }]\n", "ok"},
      {"device_name = \"X\"\nmappings = [[\"note_on\", 0, 1, { type = \"Play\" }]]\n", "ok"},
      {"device_name = \"X\"\nmappings = [[\"note_on\", 0, 1]]\n",
       "invalid length 3, expected struct MidiMapping with 11 elements"},
      {"device_name = \"X\"\nmappings = [\"x\"]\n", "invalid type: string \"x\", expected struct MidiMapping"},
      {"device_name = \"X\"\nmappings = [\n", "ok-syntax"},
  };
  for (const auto& c : cases) {
    const std::string got = toml_message(c.text);
    // "ok-syntax" is a marker, not a message: the text must be refused, but the wording belongs to
    // the TOML parser and is not pinned.
    if (c.message == "ok-syntax") {
      EXPECT_NE(got, "ok") << c.text;
    } else {
      EXPECT_EQ(got, c.message) << c.text;
    }
  }
  // A datetime reads as a table with no known keys, so the device is present but empty, unlike the
  // absent device of the minimal map.
  auto device = read_mapping_toml("device_name = \"X\"\ndevice = 1979-05-27\nmappings = []\n");
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->device.has_value());
  EXPECT_TRUE(device->device->name_patterns.empty());
}

TEST(TomlReading, NumbersConvert) {
  // Hexadecimal 0x3C is 3 * 16 + 12 = 60, and the separator in 1_0 drops out to give 10. `inf` is
  // a valid TOML float and is kept as infinity.
  auto read = read_mapping_toml(doc_with_binding(
      {{"value_mapping", "{ input_min = 0, input_max = 127, output_min = 1.08, output_max = inf, curve = \"linear\" }"},
       {"note_or_cc", "0x3C"},
       {"channel", "1_0"}}));
  ASSERT_TRUE(read) << read.error().render();
  const auto& m = read->mappings.at(0);
  EXPECT_EQ(m.note_or_cc, 60);
  EXPECT_EQ(m.channel, 10);
  // The comparison allows a few units in the last place of a double, so a value that had passed
  // through a float would fail here.
  EXPECT_DOUBLE_EQ(m.value_mapping->output_min, 1.08);
  EXPECT_TRUE(std::isinf(m.value_mapping->output_max));
  // Whole numbers are accepted where a float is wanted, though the table above shows that 0.0 is
  // refused for an integer field.
  auto whole = read_mapping_toml(doc_with_binding(
      {{"value_mapping", "{ input_min = 0, input_max = 127, output_min = 0, output_max = 1, curve = \"linear\" }"}}));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->mappings[0].value_mapping->output_max, 1.0);
}

TEST(TomlReading, ErrorsAreDrawnUnderTheirLine) {
  // Line 8 holds the refused channel.
  std::string text =
      "device_name = \"X\"\n\n[[mappings]]\nevent_type = \"note_on\"\n# one\n# two\nnote_or_cc = 1\n"
      "channel = 300\naction = { type = \"Play\" }\n";
  auto read = read_mapping_toml(text);
  ASSERT_FALSE(read);
  // The value starts after the ten characters of `channel = `, hence column 11, and gets one caret
  // for each of its three digits. The gutter is one blank wider than the line number.
  EXPECT_EQ(read.error().render(),
            "TOML parse error at line 8, column 11\n"
            "  |\n"
            "8 | channel = 300\n"
            "  |           ^^^\n"
            "invalid value: integer `300`, expected u8\n");

  // Line 120: a gutter of four blanks.
  std::string far = "device_name = \"X\"\nmappings = []\n";
  for (int k = 3; k < 120; ++k) far += "# filler\n";
  far += "version = 1.5\n";
  auto far_read = read_mapping_toml(far);
  ASSERT_FALSE(far_read);
  EXPECT_EQ(far_read.error().render(),
            "TOML parse error at line 120, column 11\n"
            "    |\n"
            "120 | version = 1.5\n"
            "    |           ^^^\n"
            "invalid type: floating point `1.5`, expected u32\n");

  // Columns count characters, carets count bytes.
  auto wide = read_mapping_toml("device_name = \"X\"\nmappings = []\nauthor = { \"é€\" = 1 }\n");
  ASSERT_FALSE(wide);
  // The refused value is the whole inline table: 12 characters, but é takes two bytes and € three,
  // which makes 15 carets.
  EXPECT_EQ(wide.error().render(),
            "TOML parse error at line 3, column 10\n"
            "  |\n"
            "3 | author = { \"é€\" = 1 }\n"
            "  |          ^^^^^^^^^^^^^^^\n"
            "invalid type: map, expected a string\n");
  // Counted in characters the semicolon is at column 20; counted in bytes it would be 23. Only the
  // first line is checked, as the rest is the parser's text.
  auto after = read_mapping_toml("device_name = \"é€\" ; 1\nmappings = []\n");
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().render().find("TOML parse error at line 1, column 20\n"), std::string::npos)
      << after.error().render();
}

TEST(TomlReading, AFailingBindingIsPositionedInItsTable) {
  std::string text = "device_name = \"X\"\n";
  for (int k = 0; k < 40; ++k) {
    text += "\n[[mappings]]\nevent_type = \"note_on\"\nchannel = 0\nnote_or_cc = " + std::to_string(k) + "\n";
    text += k == 11 ? "deck = \"e\"\n" : "deck = \"a\"\n";
    text += "action = { type = \"Play\" }\n";
  }
  auto read = read_mapping_toml(text);
  ASSERT_FALSE(read);
  // The twelfth binding starts on line 2 + 11 * 7 + 1; its deck is its sixth line.
  const std::string rendered = read.error().render();
  EXPECT_EQ(rendered.substr(0, rendered.find('\n')), "TOML parse error at line 84, column 8") << rendered;
  EXPECT_NE(rendered.find("unknown variant `e`, expected one of `a`, `b`, `c`, `d`, `focused`"), std::string::npos);
  // The path names keys only: the index of the failing binding is not in it, so the line number is
  // what tells the forty apart.
  EXPECT_EQ(read.error().key_path, (std::vector<std::string>{"mappings", "deck"}));
}

TEST(TomlReading, MissingRootFieldPointsAtTheStartAndSyntaxErrorsKeepTheirOwnText) {
  auto missing = read_mapping_toml("# a map\nmappings = []\n");
  ASSERT_FALSE(missing);
  // An absent field has no place of its own, so the error falls on the first character of the
  // document, even when that is a comment.
  EXPECT_EQ(missing.error().render(),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | # a map\n"
            "  | ^\n"
            "missing field `device_name`\n");
  // A repeated key is a syntax error reported at its second appearance. `rfind(prefix, 0) == 0`
  // tests for a leading match, which leaves the column and the parser's wording open.
  auto syntax = read_mapping_toml("device_name = \"X\"\ndevice_name = \"Y\"\nmappings = []\n");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().render().rfind("TOML parse error at line 2, column ", 0), 0u) << syntax.error().render();
}

TEST(TomlReading, LongKeyPathsAreRefusedBeforeParsing) {
  std::string dotted = "a";
  for (int k = 0; k < 40000; ++k) dotted += ".b";
  for (const std::string& text : {"device_name = \"X\"\nmappings = []\n" + dotted + " = 1\n",
                                  "device_name = \"X\"\nmappings = []\n[" + dotted + "]\n",
                                  "device_name = \"X\"\nmappings = []\nx = { " + dotted + " = 1 }\n"}) {
    auto read = read_mapping_toml(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "key path of more than 128 parts");
    EXPECT_EQ(read.error().render().rfind("TOML parse error at line 3, column ", 0), 0u) << read.error().render();
  }
  std::string ok = "a";
  // Starting at 1 gives `a` plus 127 times `.b`, exactly 128 parts, the longest path accepted. It
  // reads as "ok" because the key is unknown and skipped.
  for (int k = 1; k < 128; ++k) ok += ".b";
  EXPECT_EQ(toml_message("device_name = \"X\"\nmappings = []\n" + ok + " = 1.5\n"), "ok");
  // One more part makes 129, the first length refused.
  EXPECT_EQ(toml_message("device_name = \"X\"\nmappings = []\n[" + ok + ".c]\n"), "key path of more than 128 parts");
}

}  // namespace
}  // namespace torvex::midi_mapping
