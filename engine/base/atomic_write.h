#pragma once
// Writing a whole file so that readers only ever see the old or the new
// content: a temporary file in the same folder, written and flushed to disk,
// then renamed over the target, and the folder flushed too. Nothing is left
// behind when any step fails. Any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kv {

// The folder must exist. The file gets exactly `mode` (the umask is not
// applied). The temporary file is ".kestravo-save-{pid}-XXXXXX.{name}"
// beside it (temp_name.h), made afresh (never an existing file, never
// through a link) and readable by its owner only until it gets `mode`; a
// link at `path` is replaced, never written through. The error is the
// operating system's text.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       mode_t mode = 0644);

}  // namespace kv
