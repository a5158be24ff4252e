/*
 * Turns a command's JSON arguments into typed values, or into one finished rejection text. A typed
 * getter goes through read_required or read_optional, which find the key's value, run a JSON
 * reader on it and put the key and command in front of the reader's reason. The payload is parsed
 * once, at the first read that needs it, and the outcome is kept for later reads. A failed read
 * changes nothing for other keys, so the caller decides whether to go on.
 */
#include "desktop/commands/args.h"

#include <fmt/format.h>

namespace kv {

ArgReader::ArgReader(std::string_view command, CommandArgs args) : command_(command), args_(std::move(args)) {}

std::string ArgReader::invalid_args(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

void ArgReader::parse() {
  if (parsed_) return;
  // Set before parsing, so that a payload that failed is not parsed again: later reads find the
  // stored reason.
  parsed_ = true;
  auto doc = parse_json(args_.json);
  // Valid JSON that is no object, such as [1], sets neither member. Lookups then find nothing, so
  // a required key is reported missing and an optional one counts as absent.
  if (!doc)
    unreadable_ = doc.error();
  else if (doc->is_object())
    object_ = std::move(*doc);
}

// The pointer leads into object_, so it must not outlive this reader.
const JsonValue* ArgReader::lookup(std::string_view key) {
  parse();
  return object_ ? object_->find(key) : nullptr;
}

std::optional<std::string> ArgReader::refusal_before_lookup(std::string_view key) {
  // Bytes are refused before parse() runs, so the JSON text is never looked at for such a call.
  if (args_.bytes_payload)
    return invalid_args(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command_, key));
  // Text that is no JSON at all (a stray byte, a lone surrogate) is not an
  // object without the key: the reader's own words say what is wrong.
  parse();
  if (unreadable_) return invalid_args(key, *unreadable_);
  return std::nullopt;
}

ArgReader::Read<const JsonValue*> ArgReader::required(std::string_view key) {
  if (auto refused = refusal_before_lookup(key)) return std::unexpected(*refused);
  const JsonValue* v = lookup(key);
  if (!v) return std::unexpected(invalid_args(key, fmt::format("command {} missing required key {}", command_, key)));
  return v;
}

ArgReader::Read<const JsonValue*> ArgReader::optional(std::string_view key) {
  if (auto refused = refusal_before_lookup(key)) return std::unexpected(*refused);
  const JsonValue* v = lookup(key);
  // Null and absent become the same nullptr, a successful read. Only a refused payload is an error
  // here.
  if (!v || v->is_null()) return nullptr;
  return v;
}

template <class T>
ArgReader::Read<T> ArgReader::wrap(std::string_view key, std::expected<T, std::string> read) const {
  if (!read) return std::unexpected(invalid_args(key, read.error()));
  return read;
}

namespace {

std::expected<std::vector<std::string>, std::string> read_text_list(const JsonValue& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.items.size());
  // The first bad item ends the read, and its error does not say at which position it stood.
  for (const auto& item : v.items) {
    auto text = json_string(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<std::array<double, 4>, std::string> read_four_numbers(const JsonValue& v) {
  constexpr std::string_view kWanted = "an array of length 4";
  if (!v.is_array()) return std::unexpected(invalid_type(v, kWanted));
  std::array<double, 4> out{};
  // Reads at most four items, and does so before the length is judged: ["x"] fails for the type of
  // "x", not for its length of 1, while [1, 2, 3] gets "invalid length 3". A fifth item is never
  // read, only counted.
  for (std::size_t i = 0; i < v.items.size() && i < 4; ++i) {
    auto number = json_f64(v.items[i]);
    if (!number) return std::unexpected(number.error());
    out[i] = *number;
  }
  if (v.items.size() < 4)
    return std::unexpected(fmt::format("invalid length {}, expected {}", v.items.size(), kWanted));
  if (v.items.size() > 4)
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.items.size()));
  return out;
}

}  // namespace

// The reader returns an expected, and its value_type sets this method's result type, so a getter
// only has to name the reader.
template <class F>
auto ArgReader::read_required(std::string_view key, F reader)
    -> Read<typename std::invoke_result_t<F, const JsonValue&>::value_type> {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return wrap(key, reader(**v));
}

template <class F>
auto ArgReader::read_optional(std::string_view key, F reader)
    -> Read<std::optional<typename std::invoke_result_t<F, const JsonValue&>::value_type>> {
  using T = typename std::invoke_result_t<F, const JsonValue&>::value_type;
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  // Success with an empty optional, which callers can tell apart from the error returned for a
  // value of the wrong type.
  if (!*v) return std::optional<T>();
  auto read = reader(**v);
  if (!read) return std::unexpected(invalid_args(key, read.error()));
  return std::optional<T>(std::move(*read));
}

ArgReader::Read<std::string> ArgReader::text(std::string_view key) { return read_required(key, json_string); }
ArgReader::Read<std::uint32_t> ArgReader::u32(std::string_view key) { return read_required(key, json_u32); }
ArgReader::Read<std::uint64_t> ArgReader::u64(std::string_view key) { return read_required(key, json_u64); }
ArgReader::Read<double> ArgReader::f64(std::string_view key) { return read_required(key, json_f64); }
ArgReader::Read<bool> ArgReader::boolean(std::string_view key) { return read_required(key, json_bool); }
ArgReader::Read<std::vector<std::string>> ArgReader::text_list(std::string_view key) {
  return read_required(key, read_text_list);
}

ArgReader::Read<std::optional<std::string>> ArgReader::opt_text(std::string_view key) {
  return read_optional(key, json_string);
}
ArgReader::Read<std::optional<bool>> ArgReader::opt_bool(std::string_view key) { return read_optional(key, json_bool); }
ArgReader::Read<std::optional<double>> ArgReader::opt_f64(std::string_view key) { return read_optional(key, json_f64); }
ArgReader::Read<std::optional<std::array<double, 4>>> ArgReader::opt_four_numbers(std::string_view key) {
  return read_optional(key, read_four_numbers);
}

ArgReader::Read<JsonValue> ArgReader::value(std::string_view key) {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  // Returns a copy, so the body may keep it or take it apart while the reader's own object stays
  // whole.
  return **v;
}

}  // namespace kv
