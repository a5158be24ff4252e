#include "engine/edit/derived_render.h"

#include <fmt/format.h>
#include <unistd.h>

#include "engine/base/files.h"
#include "engine/base/leftovers.h"

namespace kv {

namespace {
constexpr std::string_view kWorkFolderStart = ".kestravo-work-";
}  // namespace

std::string work_folder_prefix() { return fmt::format("{}{}-", kWorkFolderStart, ::getpid()); }

std::optional<pid_t> work_folder_owner(std::string_view name) { return pid_between(name, kWorkFolderStart); }

std::expected<std::filesystem::path, std::string> render_and_claim(const std::filesystem::path& folder,
                                                                   const NameSeries& names, const RenderStep& render) {
  auto work = TempFolder::create(folder, work_folder_prefix());
  if (!work) return std::unexpected(work.error());
  const std::filesystem::path output = work->path() / "render.mp4";
  if (auto rendered = render(output); !rendered) return std::unexpected(rendered.error());
  return claim_free_name(output, folder, names);
}

}  // namespace kv
