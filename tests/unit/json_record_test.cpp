// The one rule our records are read by (object or sequence, a key given twice,
// a sequence too long or too short, a missing field), with its texts, through
// each record that uses it.
#include "desktop/core/json_record.h"

#include <functional>

#include <gtest/gtest.h>

#include "desktop/editing/ai_copy.h"
#include "desktop/editing/brand_store.h"
#include "desktop/editing/music_store.h"
#include "desktop/settings.h"

namespace kv {
namespace {

// The reader's error text, or "ok".
template <class Record>
std::function<std::string(const JsonValue&)> outcome_of(std::expected<Record, std::string> (*read)(const JsonValue&)) {
  // The readers return different record types; wrapping each in the same signature lets one table
  // hold them all. The function pointer is captured by value, so the result outlives this call.
  return [read](const JsonValue& value) {
    auto record = read(value);
    return record ? std::string("ok") : record.error();
  };
}

// read_settings takes the file's text rather than a parsed value, so it can't join the table and
// gets its own checks after the loop.
std::string settings_outcome(std::string_view text) {
  auto settings = read_settings(text);
  return settings ? std::string("ok") : settings.error();
}

// Brand and Music let fields be missing, so a short sequence or an empty place is fine; Profile
// and SuggestedCopy need every field, and a short sequence is an error that gives its length.
// Extra elements are refused for both sorts: six values for the five of Brand give "invalid length
// 6". A repeated key is a fault even when the key is unknown, although a single unknown key is
// passed over.
TEST(JsonRecord, EveryRecordFollowsTheSameRuleWithTheSameTexts) {
  const auto brand = outcome_of<Brand>(read_brand);
  const auto music = outcome_of<Music>(read_music);
  // In sequence form the id comes before the name, so ["a","Ana"] has id a. The same order decides
  // which missing field is named first: {} complains about id.
  const auto profile = outcome_of<Profile>(read_profile);
  const auto copy = outcome_of<SuggestedCopy>(read_suggested_copy);
  const struct Case {
    const char* what;
    std::function<std::string(const JsonValue&)> read;
    const char* json;
    const char* outcome;
  } cases[] = {
      // Fields by name, unknown keys passed over, any field may be left out.
      {"brand object", brand, R"({"corner":"top-left","other":[1,{}]})", "ok"},
      {"brand, unknown key twice", brand, R"({"x":1,"x":2})", "duplicate field in struct Brand"},
      {"brand, a field of the wrong type", brand, R"({"logoHeight":"1"})", "invalid type: string \"1\", expected f64"},
      {"brand sequence cut short", brand, R"([null,"top-left"])", "ok"},
      {"brand sequence too long", brand, R"([null,"a",0.1,"b",true,1])",
       "invalid length 6, expected struct Brand with 5 elements"},
      {"brand, neither", brand, "5", "invalid type: integer `5`, expected struct Brand"},
      {"music, null song and name", music, R"({"song":null,"name":null,"volume":40})", "ok"},
      {"music sequence too long", music, "[null,null,1,2,true,3,4]",
       "invalid length 7, expected struct Music with 6 elements"},
      {"music, negative volume", music, R"({"volume":-1})", "invalid value: integer `-1`, expected u32"},
      {"music, key twice", music, R"({"volume":1,"volume":2})", "duplicate field in struct Music"},
      // Every field required.
      {"profile object", profile, R"({"name":"Ana","id":"a1b2c3d4e5f6"})", "ok"},
      {"profile without a name", profile, R"({"id":"a"})", "missing field `name`"},
      {"profile, empty object", profile, "{}", "missing field `id`"},
      {"profile pair", profile, R"(["a","Ana"])", "ok"},
      {"profile, one value", profile, R"(["a"])", "invalid length 1, expected struct Profile with 2 elements"},
      {"profile, three values", profile, R"(["a","b","c"])",
       "invalid length 3, expected struct Profile with 2 elements"},
      {"profile, a number for a name", profile, R"(["a",1])", "invalid type: integer `1`, expected a string"},
      {"profile, a text", profile, R"("a")", "invalid type: string \"a\", expected struct Profile"},
      {"copy object", copy, R"({"hashtags":["#a"],"title":"t","description":"d"})", "ok"},
      {"copy without hashtags", copy, R"({"title":"t","description":"d"})", "missing field `hashtags`"},
      {"copy, hashtags not a sequence", copy, R"({"title":"t","description":"d","hashtags":{}})",
       "invalid type: map, expected a sequence"},
      {"copy, a hashtag not a text", copy, R"(["t","d",["#a",null]])", "invalid type: null, expected a string"},
      {"copy sequence short", copy, R"(["t","d"])", "invalid length 2, expected struct SuggestedCopy with 3 elements"},
      {"copy, key twice", copy, R"({"title":"t","title":"u","description":"d","hashtags":[]})",
       "duplicate field in struct SuggestedCopy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = parse_json(c.json);
    // A row whose JSON does not parse is a mistake in the table, and the value is dereferenced on
    // the next line, so this has to stop the test.
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(c.read(*value), c.outcome);
  }

  // Settings: the same rule on the whole file.
  EXPECT_EQ(settings_outcome(R"({"mcp":true,"mcp":false})"), "duplicate field in struct Settings");
  // Nine elements against the eight fields of Settings; the length is what gets reported, not any
  // single element.
  EXPECT_EQ(settings_outcome("[null,20,\"F8\",false,false,[],\"\",720,1]"),
            "invalid length 9, expected struct Settings with 8 elements");
  EXPECT_EQ(settings_outcome("true"), "invalid type: boolean `true`, expected struct Settings");
  // The fault lies in a profile inside the list, and its text comes up unchanged, with nothing
  // added about where in the settings it was.
  EXPECT_EQ(settings_outcome(R"({"profiles":[["a"]]})"), "invalid length 1, expected struct Profile with 2 elements");
  EXPECT_EQ(settings_outcome(R"({"profiles":"a"})"), "invalid type: string \"a\", expected a sequence");
}

TEST(JsonRecord, FieldsAreReadInTheOrderTheyComeAndTheFirstFaultAnswers) {
  // A record of three numbers that counts its reads.
  struct Three {
    // Holds the field indexes in the order they were read, so a test can see the order of the
    // calls and not just their effect.
    std::vector<std::size_t> read;
  };
  // A name's position here is the index handed to read_field: a is 0, b is 1, c is 2.
  constexpr std::string_view fields[] = {"a", "b", "c"};
  // The error carries the index, which shows which field stopped the reading.
  const auto read_field = [](Three& three, std::size_t index, const JsonValue& v) -> std::expected<void, std::string> {
    if (!v.is_number()) return std::unexpected(fmt::format("field {} is not a number", index));
    three.read.push_back(index);
    return {};
  };
  // Members are taken in the order of the text, not of the field list: c gives 2, then a gives 0,
  // and z is skipped without a call. The missing b is accepted because the fields are not marked
  // as required.
  auto value = parse_json(R"({"c":1,"a":2,"z":"skipped"})");
  ASSERT_TRUE(value);
  auto three = read_record<Three>(*value, {"Three", fields}, read_field);
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->read, (std::vector<std::size_t>{2, 0}));

  // With every field required, this object has three faults: a is missing, and b and c are both
  // texts. The answer is b's, so a bad value met while reading comes before the check for missing
  // fields.
  value = parse_json(R"({"b":"x","c":"y"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(read_record<Three>(*value, {"Three", fields, true}, read_field).error(), "field 1 is not a number");
  // In a sequence the position picks the field: 1 goes to index 0 and passes, "x" goes to index 1
  // and fails. Having two elements instead of three is no fault here, as nothing is required.
  value = parse_json(R"([1,"x"])");
  ASSERT_TRUE(value);
  EXPECT_EQ(read_record<Three>(*value, {"Three", fields}, read_field).error(), "field 1 is not a number");
}

}  // namespace
}  // namespace kv
