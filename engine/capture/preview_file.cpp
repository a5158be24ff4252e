/*
 * Carries one still from a temporary file to its final name: beside() creates the file, a writer
 * fills it at temp(), and keep() publishes it or leaves it to the destructor.
 */
#include "engine/capture/preview_file.h"

#include "engine/base/files.h"
#include "engine/base/temp_name.h"
#include "engine/media/stills.h"

namespace kv {

std::optional<PreviewFile> PreviewFile::beside(const std::filesystem::path& segment) {
  auto made = make_temp_file(segment.parent_path(), "preview", ".jpg");
  if (!made) return std::nullopt;
  return PreviewFile(std::move(made->path));  // the descriptor closes: ffmpeg writes by the name
}

// A moved-from path has no guaranteed value, so it is cleared explicitly; otherwise both
// destructors could remove the same file.
PreviewFile::PreviewFile(PreviewFile&& other) noexcept : temp_(std::move(other.temp_)) { other.temp_.clear(); }

PreviewFile::~PreviewFile() {
  if (temp_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(temp_, ignored);
}

bool PreviewFile::written() const { return still_written(temp_); }

std::optional<std::string> PreviewFile::keep() {
  // Read before the rename, since afterwards another still may replace "preview.jpg".
  auto bytes = read_file(temp_);
  if (!bytes || bytes->empty()) return std::nullopt;  // the destructor removes it
  std::error_code ec;
  std::filesystem::rename(temp_, temp_.parent_path() / "preview.jpg", ec);
  if (ec) return std::nullopt;
  // An empty path tells the destructor that nothing is left to remove.
  temp_.clear();
  return std::move(*bytes);
}

std::optional<std::string> make_preview_still(const std::filesystem::path& segment) {
  auto file = PreviewFile::beside(segment);
  if (!file || !make_thumbnail(segment, file->temp())) return std::nullopt;
  return file->keep();
}

}  // namespace kv
