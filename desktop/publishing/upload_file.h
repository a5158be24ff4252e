#pragma once
// A clip opened for an upload: its descriptor and its size, taken once, so
// that the bytes sent are read from disk piece by piece and a file that
// changes size on the way is noticed. Any thread; one owner.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "desktop/core/http_client.h"
#include "engine/base/unique_fd.h"

namespace kv {

struct UploadFile {
  UniqueFd fd;
  std::uint64_t size = 0;

  // `length` bytes from `offset`, read from this descriptor; the request
  // fails before its last piece when the file no longer has `size` bytes.
  HttpFileBody body(std::uint64_t offset, std::uint64_t length) const;
  // Whether the file still has the size it had when opened.
  bool unchanged() const;
};

// "No pude leer el clip: {}" with the system's text (a folder: "Is a
// directory").
std::expected<UploadFile, std::string> open_upload_file(const std::filesystem::path& path);

// The text of an upload whose clip changed size while it was sent.
inline constexpr std::string_view kUploadFileChanged = "No pude leer el clip: el archivo cambió de tamaño durante la subida";

// The text of a failed request that carried a whole video: once all of it
// was sent the service may have the video already, and the user must know
// before sending it again ("YouTube", "en tu canal"). Before that, the
// transport's own text.
std::string video_upload_failure(const HttpFailure& failure, std::string_view service, std::string_view where);

}  // namespace kv
