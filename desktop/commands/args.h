#pragma once
// Reading a command's arguments from its JSON object, with the English
// rejection texts the front end receives for malformed calls:
//   invalid args `{key}` for command `{command}`: {reason}
// where the reason is one of
//   command {command} missing required key {key}
//   command {command} expected a value for key {key} but the IPC call used a bytes payload
//   invalid type: {found}, expected {wanted}
//   invalid value: {found}, expected {wanted}
// or, for text that is not JSON at all, the JSON reader's own description.
// Keys match exactly; extra keys are ignored; a repeated key counts with its
// last value. A required argument fails on a missing key or a payload that
// is not an object; an optional one is absent then, and when it is null.
// Integers are accepted where f64 is wanted, never floats where an integer is.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "desktop/core/json_reader.h"

namespace kv {

// What the shell hands over for one call: the JSON text of the arguments as
// the page wrote it, or a raw byte payload (which no argument can be read from).
struct CommandArgs {
  std::string json;
  bool bytes_payload = false;
};

class ArgReader {
 public:
  template <class T>
  using Read = std::expected<T, std::string>;  // the value, or the whole rejection text

  ArgReader(std::string_view command, CommandArgs args);

  Read<std::string> text(std::string_view key);
  Read<std::uint32_t> u32(std::string_view key);
  Read<std::uint64_t> u64(std::string_view key);
  Read<double> f64(std::string_view key);
  Read<bool> boolean(std::string_view key);
  Read<std::vector<std::string>> text_list(std::string_view key);

  Read<std::optional<std::string>> opt_text(std::string_view key);
  Read<std::optional<bool>> opt_bool(std::string_view key);
  Read<std::optional<double>> opt_f64(std::string_view key);
  // Exactly four numbers (`cam`).
  Read<std::optional<std::array<double, 4>>> opt_four_numbers(std::string_view key);

  // The raw value of an object argument (`req`, `brand`) for the body's own
  // record reader, which reports its faults through invalid_args().
  Read<JsonValue> value(std::string_view key);

  // The whole rejection text for a reason about this key.
  std::string invalid_args(std::string_view key, std::string_view reason) const;

 private:
  // The value of a required key, or the rejection text.
  Read<const JsonValue*> required(std::string_view key);
  // The value of an optional key (nullptr when absent or null).
  Read<const JsonValue*> optional(std::string_view key);
  void parse();
  const JsonValue* lookup(std::string_view key);
  // The rejection for any key when the payload is bytes or not JSON.
  std::optional<std::string> refusal_before_lookup(std::string_view key);
  template <class T>
  Read<T> wrap(std::string_view key, std::expected<T, std::string> read) const;
  template <class F>
  auto read_required(std::string_view key, F reader)
      -> Read<typename std::invoke_result_t<F, const JsonValue&>::value_type>;
  template <class F>
  auto read_optional(std::string_view key, F reader)
      -> Read<std::optional<typename std::invoke_result_t<F, const JsonValue&>::value_type>>;

  std::string command_;
  CommandArgs args_;
  bool parsed_ = false;
  std::optional<JsonValue> object_;        // the payload when it is a JSON object
  std::optional<std::string> unreadable_;  // why the payload is not JSON
};

}  // namespace kv
