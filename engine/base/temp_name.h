#pragma once
// The one form of name every temporary entry of the application carries (a
// file written before it takes its place, a work folder, a copy on its way
// into a folder, a session's folder):
//
//     .kestravo-{role}-{pid}-{unique}{tail}
//
//   role    what the entry is for, in lowercase ASCII letters ("save", "work")
//   pid     the process id of its maker, so that the next start can tell an
//           entry a killed run left (maker gone) from one a running process
//           still uses
//   unique  six random letters and digits where the entry is made here
//           (mkstemp, mkdtemp); a number counted in the process where a tool
//           makes the entry under a name given in advance
//   tail    nothing, or "." and what a tool reads from the name (the
//           extension ffmpeg picks a format by) or the name of the file a
//           save replaces
//
// Hidden, as many sit in the user's own folders (clips, export folder). One
// parser reads every such name back for the start-up sweep. Any thread.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "engine/base/unique_fd.h"

namespace kv {

struct TempFile {
  std::filesystem::path path;
  UniqueFd fd;  // open for reading and writing
};

// A new file of that form in `folder`: created exclusively (never an entry
// that was there, never through a link), readable by its owner only,
// close-on-exec. The caller removes it. The error is the operating system's
// text ("Invalid argument" for a role that is not lowercase letters or a
// tail that does not start with ".").
std::expected<TempFile, std::string> make_temp_file(const std::filesystem::path& folder, std::string_view role,
                                                    std::string_view tail = {});

// A new folder of that form (without a tail) in `parent`, made afresh with
// mode 0700. The caller removes it. Errors as above.
std::expected<std::filesystem::path, std::string> make_temp_folder(const std::filesystem::path& parent,
                                                                   std::string_view role);

// A path of that form in `folder` that no other call in this process gives,
// for a tool that creates the entry itself (role and tail as above). Nothing
// is created.
std::filesystem::path temp_path_for_tool(const std::filesystem::path& folder, std::string_view role,
                                         std::string_view tail);

struct TempName {
  std::string_view role;  // a part of the name read
  pid_t maker = 0;
};

// The role and maker of a name of that form; nothing for any other name.
std::optional<TempName> parse_temp_name(std::string_view name);

// The decimal process id at the start of `text` (no sign, no leading zero,
// within pid_t) and what follows it; for the readers of names older versions
// gave too.
std::optional<std::pair<pid_t, std::string_view>> leading_pid(std::string_view text);

}  // namespace kv
