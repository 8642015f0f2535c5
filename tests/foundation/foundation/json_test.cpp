/*
 * Checks the JSON layer for records, which are structs whose describe function names each field to
 * a visitor. The same description serves two written forms: direct text in declared order with
 * short floats, and a value tree with sorted keys and floats widened to double. It also serves the
 * reader, whose results and error messages are checked here. The last tests compare a writer that
 * produces the tree's text without building the tree against the tree's own dump.
 */
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <limits>

namespace torvex::foundation {
namespace {

struct Inner {
  std::int32_t n = 0;
  // Self may be const or not, so one description can serve both writing and reading. The visitor
  // sees the fields in the order of these calls.
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("n", s.n);
  }
  bool operator==(const Inner&) const = default;
};

// Fields are declared out of alphabetical order so that the text form and the sorted value form
// come out differently. The optional members may be missing on reading; the others are required.
struct Sample {
  std::string zeta;
  std::optional<float> alpha;
  double whole = 0.0;
  std::optional<std::uint8_t> small;
  std::vector<float> list;
  std::optional<Inner> inner;
  bool flag = false;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("zeta", s.zeta);
    v("alpha", s.alpha);
    v("whole", s.whole);
    v("small", s.small);
    v("list", s.list);
    v("inner", s.inner);
    v("flag", s.flag);
  }
  bool operator==(const Sample&) const = default;
};

TEST(JsonRecord, TextFormKeepsDeclaredOrderAndSinglePrecision) {
  Sample s{"z\"q\n", 123.456f, 128.0, std::nullopt, {0.5f, 0.1f}, Inner{7}, true};
  // A float is written with the digits that single precision needs, hence 123.456, and a whole
  // number keeps its .0 so that it still reads as floating point. An empty optional is written as
  // null, not dropped.
  EXPECT_EQ(
      to_json_text(s),
      R"({"zeta":"z\"q\n","alpha":123.456,"whole":128.0,"small":null,"list":[0.5,0.1],"inner":{"n":7},"flag":true})");
}

TEST(JsonRecord, ValueFormSortsKeysAndWidensFloats) {
  Sample s{"z", 123.456f, 128.0, 9, {0.1f}, std::nullopt, false};
  // The tree stores doubles, so 0.1f shows its widened value 0.10000000149011612. The 8-bit field
  // is written as the number 9, not as a character.
  EXPECT_EQ(
      dump_json(to_json_value(s)),
      R"({"alpha":123.45600128173828,"flag":false,"inner":null,"list":[0.10000000149011612],"small":9,"whole":128.0,"zeta":"z"})");
}

TEST(JsonRecord, NonFiniteFloatsAndBadUtf8AreWrittenSafely) {
  // JSON has no NaN or infinity, so both become null, in the optional field and the plain one
  // alike. The stray byte FF turns into U+FFFD.
  Sample s{"bad\xFF", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<double>::infinity(), {}, {}, {},
           false};
  EXPECT_EQ(to_json_text(s),
            "{\"zeta\":\"bad\xEF\xBF\xBD\",\"alpha\":null,\"whole\":null,\"small\":null,\"list\":[],\"inner\":null,"
            "\"flag\":false}");
  EXPECT_EQ(dump_json(to_json_value(s)),
            "{\"alpha\":null,\"flag\":false,\"inner\":null,\"list\":[],\"small\":null,\"whole\":null,"
            "\"zeta\":\"bad\xEF\xBF\xBD\"}");
}

TEST(JsonRecord, BothFormsReadBackToTheSameRecord) {
  // Exact equality is fair even for 123.456f and 0.1f: widening a float to double loses nothing,
  // and the short decimal text still identifies the same float.
  Sample s{"z", 123.456f, -0.25, 200, {1.5f, 0.1f}, Inner{-3}, true};
  auto from_text = from_json_text<Sample>(to_json_text(s));
  ASSERT_TRUE(from_text) << from_text.error().to_string();
  EXPECT_EQ(*from_text, s);
  auto from_value = from_json<Sample>(to_json_value(s));
  ASSERT_TRUE(from_value) << from_value.error().to_string();
  EXPECT_EQ(*from_value, s);
}

TEST(JsonRecord, ReaderIgnoresUnknownKeysAndDefaultsMissingOptionals) {
  // whole arrives as the integer 1 and is accepted for a double.
  auto r = from_json_text<Sample>(R"({"zeta":"a","whole":1,"list":[],"flag":false,"extra":[1,2]})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->alpha, std::nullopt);
  EXPECT_EQ(r->inner, std::nullopt);
  EXPECT_EQ(r->whole, 1.0);
}

TEST(JsonRecord, ReaderErrorsNameTheProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each text has one thing wrong, so the expected message cannot depend on the order in which
  // fields are read. For the 8-bit field, 256 and -1 are integers out of range, an invalid value,
  // while 1.5 is an invalid type.
  const Case cases[] = {
      {R"({"whole":1,"list":[],"flag":false})", "missing field `zeta`"},
      {R"({"zeta":5,"whole":1,"list":[],"flag":false})", "invalid type: integer `5`, expected a string"},
      {R"({"zeta":"a","whole":"x","list":[],"flag":false})", "invalid type: string \"x\", expected f64"},
      {R"({"zeta":"a","whole":1,"small":256,"list":[],"flag":false})", "invalid value: integer `256`, expected u8"},
      {R"({"zeta":"a","whole":1,"small":-1,"list":[],"flag":false})", "invalid value: integer `-1`, expected u8"},
      {R"({"zeta":"a","whole":1,"small":1.5,"list":[],"flag":false})",
       "invalid type: floating point `1.5`, expected u8"},
      {R"({"zeta":"a","whole":1,"list":{},"flag":false})", "invalid type: map, expected a sequence"},
      {R"([1])", "invalid type: sequence, expected a map"},
      {R"({"zeta":)", "invalid JSON text"},
  };
  for (const auto& c : cases) {
    auto r = from_json_text<Sample>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

// Fixed-size arrays have no way to hold a different number of elements, so here the length becomes
// part of what the reader checks.
struct Fixed {
  std::array<float, 3> gains{};
  std::array<bool, 2> kills{};

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("gains", s.gains);
    v("kills", s.kills);
  }
  bool operator==(const Fixed&) const = default;
};

TEST(JsonRecord, FixedArraysAreWrittenAsListsAndReadBackAtTheirLength) {
  const Fixed f{{0.5f, 0.1f, 1.0f}, {true, false}};
  EXPECT_EQ(to_json_text(f), R"({"gains":[0.5,0.1,1.0],"kills":[true,false]})");
  EXPECT_EQ(dump_json(to_json_value(f)), R"({"gains":[0.5,0.10000000149011612,1.0],"kills":[true,false]})");
  auto back = from_json<Fixed>(to_json_value(f));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, f);
  // Two values for three places is an error. The missing one is not filled with zero.
  auto short_one = from_json_text<Fixed>(R"({"gains":[0.5,0.1],"kills":[true,false]})");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().to_string(), "invalid length 2, expected an array of length 3");
  // The integer 1 passes as a float, so gains reads without error and the message is about kills,
  // whose own length 2 it names.
  auto not_a_list = from_json_text<Fixed>(R"({"gains":[0.5,0.1,1],"kills":true})");
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(not_a_list.error().to_string(), "invalid type: boolean `true`, expected an array of length 2");
}

// The value tree's text written straight must be the tree's own dump, byte
// for byte, whatever the values.
struct Awkward {
  std::string text;
  std::optional<std::string> maybe_text;
  double real = 0.0;
  std::optional<float> single;
  std::int64_t wide = 0;
  std::optional<std::int32_t> narrow;
  std::vector<Inner> nested;
  std::array<bool, 2> flags{};
  std::filesystem::path where;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    // These names are not in alphabetical order, but the tree sorts its keys. The direct writer
    // therefore has to start with flags, maybe_text and narrow to match.
    v("text", s.text);
    v("maybe_text", s.maybe_text);
    v("real", s.real);
    v("single", s.single);
    v("wide", s.wide);
    v("narrow", s.narrow);
    v("nested", s.nested);
    v("flags", s.flags);
    v("where", s.where);
  }
};

// Runs from the zero byte to 7F, so it holds the control bytes, the quote and the backslash, which
// are the ASCII characters that need escaping.
std::string every_ascii_byte() {
  std::string out;
  for (int c = 0; c < 0x80; ++c) out += static_cast<char>(c);
  return out;
}

TEST(JsonValueText, IsTheTreesOwnTextForAwkwardValues) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Besides ordinary text these include malformed UTF-8: a lone FF, a three-byte sequence cut
  // after two bytes and an encoded surrogate half. Both writers must replace them in the same way.
  const std::vector<std::string> texts = {
      "",
      every_ascii_byte(),
      "Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xa7 \"quoted\" back\\slash /slash",
      "\x7f del and \x1f unit separator",
      "bad \xff byte",
      "cut short \xe2\x82",
      "surrogate \xed\xa0\x80 half",
      std::string("nul \0 inside", 12),
  };
  // The values reach from the smallest subnormal to the largest double, with both zeros and the
  // non-finite ones, since number layout is where two writers most easily differ.
  const std::vector<double> reals = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.5,
                                     0.1,
                                     1e15,
                                     1e16,
                                     123456789012345678.0,
                                     1e-4,
                                     1e-5,
                                     5e-324,
                                     std::numeric_limits<double>::max(),
                                     -std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     kInf,
                                     -kInf};
  const std::vector<std::optional<float>> singles = {std::nullopt,
                                                     128.1f,
                                                     -0.0f,
                                                     1e-40f,
                                                     std::numeric_limits<float>::max(),
                                                     std::numeric_limits<float>::quiet_NaN()};
  const std::vector<std::int64_t> wides = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max()};
  std::size_t cases = 0;
  // Each text meets each number, 8 times 16 or 128 records. The other fields are picked by
  // remainders of i and k, so they vary without further loops.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t k = 0; k < reals.size(); ++k) {
      Awkward a;
      a.text = texts[i];
      // Odd k leaves this empty, so null is covered too. For i = 1 and k = 2 it takes text 3.
      if (k % 2 == 0) a.maybe_text = texts[(i + k) % texts.size()];
      a.real = reals[k];
      a.single = singles[(i + k) % singles.size()];
      a.wide = wides[(i * 3 + k) % wides.size()];
      // A remainder of 0 leaves the field null, 1 gives the lowest 32-bit value and 2 gives -7.
      if (k % 3 != 0) a.narrow = k % 3 == 1 ? std::numeric_limits<std::int32_t>::min() : -7;
      // The list gets 0, 1 or 2 records, so the empty list and the comma between elements are both
      // covered. With k = 5 they hold -1 and 0.
      for (std::size_t n = 0; n < k % 3; ++n) a.nested.push_back({static_cast<std::int32_t>(n) - 1});
      a.flags = {k % 2 == 0, i % 2 == 0};
      a.where = std::filesystem::path("/music") / texts[i];
      // The writer appends to what is already in the string. The brackets added by hand match the
      // one-element array on the other side.
      std::string straight = "[";
      append_json_value_text(straight, a);
      straight += ']';
      EXPECT_EQ(straight, dump_json(nlohmann::json::array({to_json_value(a)}))) << "text " << i << ", real " << k;
      ++cases;
    }
  }
  // Guards against a loop that ends early and passes having compared too little.
  EXPECT_EQ(cases, texts.size() * reals.size());
}

TEST(JsonValueText, StringsAreEscapedAsTheTreeEscapesThem) {
  std::string out;
  append_json_string(out, "a\"b\\c\b\f\n\r\t\x01\x1f\x7f/\xc3\xa9");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xc3\xa9\"");
  // Clearing is needed because append_json_string adds to the string. The next input ends inside a
  // two-byte character.
  out.clear();
  append_json_string(out, "x\xc3");
  EXPECT_EQ(out, "\"x\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace torvex::foundation
