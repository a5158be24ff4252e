/*
 * Opens a clip for upload and pairs its descriptor with the size seen at that moment. Request
 * bodies borrow the descriptor and carry that size as their expectation, so the UploadFile must
 * outlive the requests built from it.
 */
#include "desktop/publishing/upload_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "engine/base/os_error.h"

namespace kv {

std::expected<UploadFile, std::string> open_upload_file(const std::filesystem::path& path) {
  const auto failed = [](int error) { return std::unexpected(fmt::format("No pude leer el clip: {}", os_error_text(error))); };
  // Not blocking on open: a named pipe in the clips folder must not hang the upload.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return failed(errno);
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return failed(errno);
  // Opening a folder read-only succeeds, so it is turned away here with the error a read would
  // give; pipes and devices follow as EINVAL.
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return failed(EINVAL);
  return UploadFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

HttpFileBody UploadFile::body(std::uint64_t offset, std::uint64_t length) const {
  HttpFileBody body;
  body.descriptor = fd.get();
  body.offset = offset;
  body.length = length;
  body.expected_size = size;
  return body;
}

std::string video_upload_failure(const HttpFailure& failure, std::string_view service, std::string_view where) {
  if (failure.stage == HttpFailureStage::NotSent) return failure.text;
  return fmt::format("{} recibió el video entero pero no respondió ({}): puede que ya esté {}. Míralo antes de "
                     "volver a subirlo",
                     service, failure.text, where);
}

// Asks the open descriptor, not the path, so renaming or replacing the clip does not matter. A
// failed fstat counts as changed.
bool UploadFile::unchanged() const {
  struct stat info {};
  return fstat(fd.get(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) == size;
}

}  // namespace kv
