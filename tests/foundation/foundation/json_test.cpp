#include "foundation/json.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace torvex::foundation {
namespace {

struct Inner {
  std::int32_t n = 0;
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("n", s.n);
  }
  bool operator==(const Inner&) const = default;
};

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
  EXPECT_EQ(
      to_json_text(s),
      R"({"zeta":"z\"q\n","alpha":123.456,"whole":128.0,"small":null,"list":[0.5,0.1],"inner":{"n":7},"flag":true})");
}

TEST(JsonRecord, ValueFormSortsKeysAndWidensFloats) {
  Sample s{"z", 123.456f, 128.0, 9, {0.1f}, std::nullopt, false};
  EXPECT_EQ(
      dump_json(to_json_value(s)),
      R"({"alpha":123.45600128173828,"flag":false,"inner":null,"list":[0.10000000149011612],"small":9,"whole":128.0,"zeta":"z"})");
}

TEST(JsonRecord, NonFiniteFloatsAndBadUtf8AreWrittenSafely) {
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
  Sample s{"z", 123.456f, -0.25, 200, {1.5f, 0.1f}, Inner{-3}, true};
  auto from_text = from_json_text<Sample>(to_json_text(s));
  ASSERT_TRUE(from_text) << from_text.error().to_string();
  EXPECT_EQ(*from_text, s);
  auto from_value = from_json<Sample>(to_json_value(s));
  ASSERT_TRUE(from_value) << from_value.error().to_string();
  EXPECT_EQ(*from_value, s);
}

TEST(JsonRecord, ReaderIgnoresUnknownKeysAndDefaultsMissingOptionals) {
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
  auto short_one = from_json_text<Fixed>(R"({"gains":[0.5,0.1],"kills":[true,false]})");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().to_string(), "invalid length 2, expected an array of length 3");
  auto not_a_list = from_json_text<Fixed>(R"({"gains":[0.5,0.1,1],"kills":true})");
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(not_a_list.error().to_string(), "invalid type: boolean `true`, expected an array of length 2");
}

}  // namespace
}  // namespace torvex::foundation
