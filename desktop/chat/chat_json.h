#pragma once
// Strict reading of the JSON replies of the chat services (the Kick relay,
// the YouTube Data API): a key that occurs twice in one object is an error,
// and integer kinds are checked exactly (no fractions, no negative counts,
// no silent overflow). Any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::chat_json {

using nlohmann::json;

// Parses the text; a syntax error or a repeated key in one object fails.
std::expected<json, std::string> parse(std::string_view text);

// What a value is, in error texts: "string", "integer", "boolean", "null"...
std::string_view kind_name(const json& value);

bool is_u64(const json& value);
bool is_u32(const json& value);

// "invalid type: string, expected u64 at `now`"
std::string invalid_type(const json& value, std::string_view expected, std::string_view where);

}  // namespace kv::chat_json
