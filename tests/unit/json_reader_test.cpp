/*
 * Checks that the reader turns a text into a JsonValue or refuses it, and that the typed readers
 * then take a number, text or boolean out of that value or explain why not. The number kind set
 * while parsing matters later: an integer reader refuses 5.0 because it was read as a float. Error
 * texts are compared in full, so their wording is part of what is kept.
 */
#include "desktop/core/json_reader.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Returns a value, so it can't use ASSERT, which needs a void function. A text that fails to parse
// is reported, and the test goes on with a default JsonValue.
JsonValue parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v ? *v : JsonValue{};
}

// A fraction or exponent makes a float even when the value is whole. 18446744073709551615 is the
// largest 64-bit unsigned number, so one more no longer fits and falls back to Float; -0 counts as
// Uint.
TEST(JsonReader, KeepsNumberKindsApart) {
  using K = JsonValue::Kind;
  const struct {
    const char* text;
    K kind;
  } cases[] = {
      {"10", K::Uint},
      {"-5", K::Int},
      {"10.0", K::Float},
      {"1e3", K::Float},
      {"18446744073709551615", K::Uint},
      {"18446744073709551616", K::Float},
      {"-0", K::Uint},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).kind, c.kind) << c.text;
}

TEST(JsonReader, KeepsRepeatedKeysInOrder) {
  JsonValue v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_TRUE(v.has_duplicate_keys());
  EXPECT_EQ(v.find("a")->uint_value, 3u);  // the last one counts
  EXPECT_EQ(v.find("c"), nullptr);
  // The same key in two sibling objects is no repeat; only keys within one object are compared.
  EXPECT_FALSE(parse(R"({"a":{"x":1},"b":{"x":2}})").has_duplicate_keys());
}

TEST(JsonReader, RefusesWhatIsNotOneJsonValue) {
  // Among the refused are a byte order mark, a comma before a closing bracket, a comment, a byte
  // that is not UTF-8 and a number too large for a double.
  for (std::string_view bad : {"", "   ", "{", "[1,]", "{} {}", "tru", "'x'", "\xEF\xBB\xBF{}", "{\"a\":1,}",
                               "\"\xFF\"", "[1e999]", "// x\n1"})
    EXPECT_FALSE(parse_json(bad).has_value()) << bad;
  // A NUL byte ends nothing early: what follows it is still read (and refused).
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length: "{}\0"sv is three bytes, where a plain char pointer would
  // stop at the NUL and pass on a valid {}.
  for (std::string_view bad : {"{\"id\":1}\0junk"sv, "{}\0"sv, "[\"a\0b\"]"sv, "\0{}"sv})
    EXPECT_FALSE(parse_json(bad).has_value()) << bad.size();
  EXPECT_TRUE(parse_json(" \n\t{}\r\n ").has_value());
}

TEST(JsonReader, RefusesVeryDeepNesting) {
  // Descending one call per bracket could exhaust the stack at this depth. The limit itself is not
  // pinned: 100 levels must pass and 100000 must not.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(parse_json(deep).has_value());
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
}

TEST(JsonReader, ReadingErrorsNameTheValueAndTheWantedType) {
  const struct {
    const char* json;
    // Each row must be one its reader refuses, since error() may only be called on a result that
    // holds no value.
    std::string (*read)(const JsonValue&);
    const char* error;
  } cases[] = {
      {R"("5")", [](const JsonValue& v) { return json_u32(v).error(); }, R"(invalid type: string "5", expected u32)"},
      {"1.5", [](const JsonValue& v) { return json_u32(v).error(); },
       "invalid type: floating point `1.5`, expected u32"},
      {"5.0", [](const JsonValue& v) { return json_u64(v).error(); },
       "invalid type: floating point `5.0`, expected u64"},
      {"1e20", [](const JsonValue& v) { return json_u64(v).error(); },
       "invalid type: floating point `100000000000000000000.0`, expected u64"},
      {"-1", [](const JsonValue& v) { return json_u32(v).error(); }, "invalid value: integer `-1`, expected u32"},
      {"4294967296", [](const JsonValue& v) { return json_u32(v).error(); },
       "invalid value: integer `4294967296`, expected u32"},
      {"true", [](const JsonValue& v) { return json_u32(v).error(); }, "invalid type: boolean `true`, expected u32"},
      {"null", [](const JsonValue& v) { return json_f64(v).error(); }, "invalid type: null, expected f64"},
      {"[1]", [](const JsonValue& v) { return json_string(v).error(); }, "invalid type: sequence, expected a string"},
      {"{}", [](const JsonValue& v) { return json_bool(v).error(); }, "invalid type: map, expected a boolean"},
      {"5", [](const JsonValue& v) { return json_string(v).error(); }, "invalid type: integer `5`, expected a string"},
      {R"("a\"b\n\u001b")", [](const JsonValue& v) { return json_bool(v).error(); },
       R"(invalid type: string "a\"b\n\u{1b}", expected a boolean)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(parse(c.json)), c.error) << c.json;
}

TEST(JsonReader, TypedReadersAcceptTheirValues) {
  EXPECT_EQ(*json_u32(parse("4294967295")), 4294967295u);
  EXPECT_EQ(*json_u64(parse("18446744073709551615")), 18446744073709551615ull);
  // json_f64 takes all three number kinds: 30 is Uint, -2 is Int and 2.5e1 is Float.
  EXPECT_EQ(*json_f64(parse("30")), 30.0);
  EXPECT_EQ(*json_f64(parse("-2")), -2.0);
  EXPECT_EQ(*json_f64(parse("2.5e1")), 25.0);
  EXPECT_EQ(*json_bool(parse("false")), false);
  EXPECT_EQ(*json_string(parse(R"("  é\/x ")")), "  é/x ");
}

}  // namespace
}  // namespace kv
