/*
 * Sends both kinds of error through one number-to-text function, with full disk and quota answered
 * before the system is asked.
 */
#include "engine/base/os_error.h"

#include <cerrno>

#include <locale.h>
#include <string.h>

#include <fmt/format.h>

namespace kv {

std::string os_error_text(int error_number) {
  if (error_number == ENOSPC || error_number == EDQUOT) return kDiskFullText;
  // Built once, on first use, and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) return fmt::format("os error {}", error_number);
  return strerror_l(error_number, c_locale);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category())
    return os_error_text(error.value());
  return error.message();
}

}  // namespace kv
