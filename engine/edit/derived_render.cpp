/*
 * Claims the final name only after the render has succeeded, so a failed render never takes up a
 * name of the series.
 */
#include "engine/edit/derived_render.h"

#include "engine/base/files.h"

namespace kv {

std::expected<std::filesystem::path, std::string> render_and_claim(const std::filesystem::path& folder,
                                                                   const NameSeries& names, const RenderStep& render) {
  // Held until the function returns, since the claim still has to move the file out of this
  // folder.
  auto work = TempFolder::create(folder, "work");
  if (!work) return std::unexpected(work.error());
  const std::filesystem::path output = work->path() / "render.mp4";
  if (auto rendered = render(output); !rendered) return std::unexpected(rendered.error());
  return claim_free_name(output, folder, names);
}

}  // namespace kv
