/*
 * Checks the JSON reader and writer on their own, without record types. The reader tests fix which
 * number kind a literal gets, the exact message and position of each refusal, the nesting limit
 * and the treatment of repeated keys and escapes. The writer tests fix the exact output, and
 * several feed it back to the reader to show that the two agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.hpp"

using base::json::Json;
namespace json = base::json;

TEST(JsonReader, NumberKinds) {
  struct Case {
    const char* text;
    Json::value_t kind;
  };
  // Integers keep an exact kind as long as 64 bits hold them: 2^64 - 1 is unsigned, and one more
  // becomes floating. The same happens below -2^63. A fraction or exponent makes a number floating
  // even if its value is whole, and 1e-400 is accepted although it is too small for a double.
  const Case cases[] = {
      {"0", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-1", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"-9223372036854775809", Json::value_t::number_float},
      {"3.0", Json::value_t::number_float},
      {"1e3", Json::value_t::number_float},
      {"-0", Json::value_t::number_integer},
      {"1e-400", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->type(), c.kind) << c.text;
  }
  // The kind alone would not show a rounded value, so the two extremes are compared exactly.
  EXPECT_EQ(json::parse("18446744073709551615")->get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(json::parse("-9223372036854775808")->get<int64_t>(), std::numeric_limits<int64_t>::min());
}

TEST(JsonReader, RefusesWithPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"{}\n  x", "trailing characters at line 2 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xC3\x28\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // encoded surrogate
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[\n1,\n?]", "expected value at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(std::string_view(c.text));
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message(), c.error) << c.text;
  }
}

TEST(JsonReader, NestingLimit) {
  // Builds n opening brackets directly followed by n closing ones, so the depth is exactly n.
  auto nest = [](int n, char open, char close) { return std::string(n, open) + std::string(n, close); };
  EXPECT_TRUE(json::parse(nest(127, '[', ']')));
  auto deep = json::parse(nest(128, '[', ']'));
  ASSERT_FALSE(deep);
  // The failure comes at the opening bracket that goes too deep, before any closing one is read.
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 127; ++i)
    objects += "{\"a\":";
  // The innermost object needs a value, so the 1 stands between the 127 openings and closings.
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(json::parse(objects));
  // One more object around the accepted text makes 128 levels, so objects are limited just as
  // arrays are.
  EXPECT_FALSE(json::parse("{\"b\":" + objects + "}"));
}

TEST(JsonReader, RepeatedKeyKeepsFirstPlaceLastValue) {
  auto v = json::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  // "a" stays in front although its last value came after "b"; the document keeps insertion order.
  EXPECT_EQ(json::write(*v), R"({"a":3,"b":2})");
}

TEST(JsonReader, StringsAndEscapes) {
  // The pair d83d, de00 joins into one character: 0x10000 + (0x3D << 10) + 0x200 is U+1F600, four
  // bytes in UTF-8. Hex digits are taken in either case.
  auto v = json::parse(R"(["\u00e9\ud83d\ude00", "\/\b\f\n\r\t\"\\", "caf\u00C9"])");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0], "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ((*v)[1], "/\b\f\n\r\t\"\\");
  EXPECT_EQ((*v)[2], "caf\xC3\x89");
  EXPECT_TRUE(json::parse(" \t\r\n{ \"k\" : [ true , false , null ] } \n"));
}

TEST(JsonWriter, EscapingAndNumbers) {
  Json doc = Json::object();
  // The zero byte is appended as a string of its own, because a literal converted to std::string
  // would end at it.
  doc["s"] = std::string("q\" b\\ nl\n cr\r t\t bs\b ff\f nul") + std::string(1, '\0') +
             "\x1f \xC3\xA9 \xE2\x82\xAC /";
  doc["u"] = std::numeric_limits<uint64_t>::max();
  doc["i"] = std::numeric_limits<int64_t>::min();
  // A whole floating value is written as 2.0, so that it reads back as floating and not as an
  // integer.
  doc["whole"] = 2.0;
  doc["frac"] = 0.1;
  doc["big"] = 1e21;
  // Non-finite values are written as null. They are erased before the round trip, since null would
  // not compare equal to them.
  doc["nan"] = std::nan("");
  doc["inf"] = std::numeric_limits<double>::infinity();
  doc["list"] = Json::array({1, "x", nullptr, true});
  doc["empty"] = Json::object();
  EXPECT_EQ(json::write(doc),
            "{\"s\":\"q\\\" b\\\\ nl\\n cr\\r t\\t bs\\b ff\\f nul\\u0000\\u001f \xC3\xA9 \xE2\x82\xAC /\","
            "\"u\":18446744073709551615,\"i\":-9223372036854775808,\"whole\":2.0,\"frac\":0.1,\"big\":1e21,"
            "\"nan\":null,\"inf\":null,\"list\":[1,\"x\",null,true],\"empty\":{}}");
  // What is written reads back to the same document (non-finite values aside).
  doc.erase("nan");
  doc.erase("inf");
  auto back = json::parse(json::write(doc));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, doc);
}

TEST(JsonWriter, MalformedUtf8BecomesReplacement) {
  std::string out;
  // C3 announces a second byte, but "(" is not a continuation byte: C3 alone is replaced and the
  // bracket survives. FF cannot occur in UTF-8 at all.
  json::write_string(out, "a\xC3(b\xFF");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD(b\xEF\xBF\xBD\"");
  EXPECT_TRUE(json::parse(out));
}

TEST(JsonWriter, Pretty) {
  auto v = json::parse(R"({"a":[1,{"b":null}],"c":{},"d":[]})");
  ASSERT_TRUE(v);
  // Empty objects and arrays stay on one line; others put each element on its own line, two spaces
  // deeper per level.
  EXPECT_EQ(json::write_pretty(*v),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(JsonWriter, ShortestDoubles) {
  struct Case {
    double d;
    const char* text;
  };
  // The expected texts are the shortest that still read back to the same double;
  // 0.30000000000000004 needs all its 17 digits, as 0.3 is a different value.
  const Case cases[] = {{0.0, "0.0"},
                        {-0.0, "-0.0"},
                        {1.5, "1.5"},
                        {100.0, "100.0"},
                        {1e-7, "1e-7"},
                        {0.30000000000000004, "0.30000000000000004"},
                        {1.7976931348623157e308, "1.7976931348623157e308"}};
  for (const auto& c : cases) {
    std::string out;
    json::write_double(out, c.d);
    EXPECT_EQ(out, c.text);
    auto back = json::parse(out);
    ASSERT_TRUE(back) << out;
    // Negative zero compares equal to zero, so its sign is checked by the text comparison above
    // and not here.
    EXPECT_EQ(back->get<double>(), c.d);
  }
}

TEST(JsonWriter, SinglePrecisionIsShortestForItsType) {
  std::string out;
  // Widened to double, 0.1f is about 0.10000000149, so digits chosen for a double would not come
  // out as "0.1".
  json::write_float(out, 0.1f);
  EXPECT_EQ(out, "0.1");
  out.clear();
  json::write_float(out, 3.0f);
  EXPECT_EQ(out, "3.0");
}
