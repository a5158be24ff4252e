/*
 * Pins how numbers, strings and nesting become JSON text. format_f64 and the string functions are
 * tested alone first, then JsonWriter, which appends to the caller's string and puts in the
 * commas, colons and line breaks itself. Last come whole nlohmann values, which must follow the
 * same float rule.
 */
#include "desktop/core/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kv {
namespace {

// The rows around the switch to exponents fix where it happens: 1e15 is written out in full and
// 1e16 is not, 0.00001 is plain and 0.000001 becomes 1e-6. NaN and both infinities have no JSON
// form and give null.
TEST(JsonFloats, ShortestTextWithFractionOrExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {30.0, "30.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-12.75, "-12.75"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e20, "1.5e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(JsonFloats, EveryFiniteTextReadsBackToTheSameValue) {
  // 0.1 + 0.2 needs 17 digits, 0.30000000000000004, to read back exactly. 9007199254740993 is 2^53
  // + 1, which a double can't hold, so the literal is already rounded before it is formatted.
  for (double v : {0.1 + 0.2, 1e-300, 9007199254740993.0, 4.35, 1234.5e10, 7e22}) {
    std::string text = format_f64(v);
    EXPECT_EQ(std::stod(text), v) << text;
  }
}

TEST(JsonStrings, EscapesOnlyWhatJsonNeeds) {
  const struct {
    // A std::string with a given length, since one row holds a NUL that a char pointer would be
    // cut at.
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x1b[0m\x01\x1f", 6), R"("\u001b[0m\u0001\u001f")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"/ruta/é/ñ", "\"/ruta/é/ñ\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// One U+FFFD stands for a sequence that began well and was cut, so E2 82 gives one. Where the
// second byte can't follow the first, every byte is replaced alone: ED A0 80 gives three.
TEST(JsonStrings, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"clip.mp4", "clip.mp4"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3", fffd},  // cut short at the end
      {"\xE2\x82"
       "x",
       fffd + "x"},                                     // one replacement for the cut sequence
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate halves are not UTF-8
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Text is valid exactly when the lossy form leaves it unchanged, which ties the two functions
    // together for every row.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
  EXPECT_EQ(path_text(std::filesystem::path("/clips/\xFF.mp4")), "/clips/" + fffd + ".mp4");
}

TEST(JsonWriter, CompactHasNoWhiteSpace) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // The call decides the form, not the argument: uint(1) writes 1, while number(3) follows the
  // float rule and writes 3.0.
  w.key("a").begin_array().uint(1).integer(-2).number(3).null().end_array();
  w.key("b").begin_object().end_object();
  w.key("c").begin_array().end_array();
  w.key("d").boolean(false);
  w.end_object();
  EXPECT_EQ(out, R"({"a":[1,-2,3.0,null],"b":{},"c":[],"d":false})");
}

// Empty arrays and objects stay closed on one line; only containers with something in them are
// broken up and indented.
TEST(JsonWriter, PrettyUsesTwoSpacesAndNoFinalLineBreak) {
  std::string out;
  JsonWriter w(out, JsonWriter::Style::Pretty);
  w.begin_object();
  w.key("n").uint(1);
  w.key("list").begin_array();
  w.begin_object().key("id").string("x").end_object();
  w.end_array();
  w.key("empty").begin_array().end_array();
  w.key("obj").begin_object().end_object();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"n\": 1,\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"id\": \"x\"\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {}\n"
            "}");
}

TEST(JsonWriter, ValuesKeepSortedKeysAndTheFloatRule) {
  // nlohmann sorts object keys by byte value, so the capital B comes before a. {1, "x"} is no list
  // of key and value pairs and so becomes an array.
  nlohmann::json v = {{"b", 30.0}, {"a", std::nan("")}, {"c", {1, "x"}}, {"B", true}};
  EXPECT_EQ(to_compact_json(v), R"({"B":true,"a":null,"b":30.0,"c":[1,"x"]})");
  EXPECT_EQ(to_pretty_json(nlohmann::json::object()), "{}");
  EXPECT_EQ(to_pretty_json({{"k", nlohmann::json::array()}}), "{\n  \"k\": []\n}");
}

}  // namespace
}  // namespace kv
