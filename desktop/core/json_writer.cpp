/*
 * Turns calls for keys, values and brackets into JSON text appended directly to the caller's
 * string. Each value first passes through before_value(), which either uses up a pending key or
 * writes the comma and line break due inside an array; key() does that work for object members. A
 * stack of levels counts the entries of each open container, and its size gives the indent. The
 * order of calls is not checked: a key or closing bracket needs an open container, and a key needs
 * its value next.
 */
#include "desktop/core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kv {

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string format_f64(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits and exponent, then laid out: plain decimal
  // for magnitudes from 1e-5 up to below 1e16, exponent form otherwise.
  char buf[64];
  // For 1234.5 this gives "1.2345e+03", which the next steps split into the digits "12345" and the
  // exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // atoi accepts the plus sign and leading zero of "+03"; the temporary string supplies the
  // terminator that the view lacks.
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point after the first digit
  // Whole numbers: 1500 has the digits "15" and kk 4, so two zeros are appended before ".0",
  // giving "1500.0".
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(kk - length, '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: "12345" with kk 4 becomes "1234.5".
    out += digits.substr(0, kk);
    out += '.';
    out += digits.substr(kk);
  } else if (-5 < kk && kk <= 0) {
    // For 1e-5 the digits are "1" and kk is -4, so four zeros follow the point: "0.00001".
    out += "0.";
    out.append(-kk, '0');
    out += digits;
  } else {
    // One digit stands before the point: 1.5e-7 has kk -6 and becomes "1.5e-7". A single digit
    // gets no point, so 1e20 stays "1e20".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below; the cast keeps UTF-8 bytes out of that branch.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void JsonWriter::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// A value after key() gets no separator, because key() has already counted the member and written
// its comma. At the top level nothing is written either, so a second top-level value would follow
// the first with no gap.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  if (style_ == Style::Pretty) newline_indent(levels_.size());
}

JsonWriter& JsonWriter::key(std::string_view name) {
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  if (style_ == Style::Pretty) newline_indent(levels_.size());
  append_json_string(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  // The level is pushed after before_value(), so the new container counts as an entry of its
  // parent and its own count starts at 0.
  levels_.push_back({true});
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false});
  return *this;
}

// The level is popped before the indent is written, which puts the bracket in line with the start
// of the entry that opened it. The count is read first because the pop destroys it.
void JsonWriter::close(char bracket) {
  std::size_t count = levels_.back().count;
  levels_.pop_back();
  if (style_ == Style::Pretty && count > 0) newline_indent(levels_.size());
  out_ += bracket;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::path(const std::filesystem::path& path) { return string(path_text(path)); }

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::uint(std::uint64_t value) {
  before_value();
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room and its error code is not examined.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  before_value();
  out_ += format_f64(value);
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::opt_string(const std::optional<std::string>& text) { return text ? string(*text) : null(); }

JsonWriter& JsonWriter::opt_path(const std::optional<std::filesystem::path>& p) { return p ? path(*p) : null(); }

JsonWriter& JsonWriter::opt_number(const std::optional<double>& value) { return value ? number(*value) : null(); }

// Recursive walk shared by both value() overloads below, whose calls instantiate it in this source
// file. The two nlohmann types differ here only in the order in which their iterators deliver the
// keys.
template <class Json>
JsonWriter& JsonWriter::write_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        write_value(it.value());
      }
      return end_object();
    case Json::value_t::array:
      begin_array();
      for (const auto& item : v) write_value(item);
      return end_array();
    case Json::value_t::string:
      return string(v.template get_ref<const typename Json::string_t&>());
    case Json::value_t::boolean:
      return boolean(v.template get<bool>());
    case Json::value_t::number_integer:
      return integer(v.template get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return uint(v.template get<std::uint64_t>());
    case Json::value_t::number_float:
      return number(v.template get<double>());
    // Besides null, this takes nlohmann's binary and discarded kinds, which have no JSON text
    // form.
    default:
      return null();
  }
}

JsonWriter& JsonWriter::value(const nlohmann::json& v) { return write_value(v); }
JsonWriter& JsonWriter::value(const nlohmann::ordered_json& v) { return write_value(v); }

std::string to_compact_json(const nlohmann::json& value) {
  std::string out;
  JsonWriter(out).value(value);
  return out;
}

std::string to_pretty_json(const nlohmann::json& value) {
  std::string out;
  JsonWriter(out, JsonWriter::Style::Pretty).value(value);
  return out;
}

}  // namespace kv
