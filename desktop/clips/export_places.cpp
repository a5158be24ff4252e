#include "desktop/clips/export_places.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/core/json_reader.h"
#include "desktop/core/json_record.h"
#include "desktop/core/json_writer.h"
#include "engine/base/atomic_write.h"
#include "engine/base/files.h"
#include "engine/base/leftovers.h"
#include "engine/base/unique_fd.h"
#include "engine/base/utf8.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

constexpr std::string_view kRecordName = "exports.json";
constexpr std::string_view kLockName = "exports.lock";
// Far more than any number of exports at once; a bigger file is not ours.
constexpr std::uintmax_t kMaxRecordBytes = 1 << 20;
constexpr std::array<std::string_view, 2> kFields = {"folder", "pid"};

std::expected<void, std::string> read_field(ExportPlace& place, std::size_t index, const JsonValue& v) {
  switch (index) {
    case 0: {
      auto folder = json_string(v);
      if (!folder) return std::unexpected(folder.error());
      place.folder = std::move(*folder);
      return {};
    }
    case 1: {
      auto pid = json_u32(v);
      if (!pid) return std::unexpected(pid.error());
      if (*pid == 0 || *pid > static_cast<std::uint32_t>(INT_MAX))
        return std::unexpected(invalid_value(v, "a process id"));
      place.pid = static_cast<pid_t>(*pid);
      return {};
    }
  }
  return {};
}

std::vector<ExportPlace> read_record_file(const fs::path& record) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(record, ec);
  if (ec || size > kMaxRecordBytes) return {};
  auto text = read_file(record, {.follow_links = false});
  if (!text || !is_valid_utf8(*text)) return {};
  auto doc = parse_json(*text);
  if (!doc) return {};
  auto places = read_sequence(*doc, [](const JsonValue& item) {
    return read_record<ExportPlace>(item, {"ExportPlace", kFields, true}, read_field);
  });
  if (!places) return {};
  return std::move(*places);
}

std::string record_text(const std::vector<ExportPlace>& places) {
  std::string out;
  JsonWriter w(out, JsonWriter::Style::Pretty);
  w.begin_array();
  for (const auto& place : places) {
    w.begin_object();
    w.key("folder").string(place.folder.native());
    w.key("pid").uint(static_cast<std::uint64_t>(place.pid));
    w.end_object();
  }
  w.end_array();
  return out;
}

// Changes the record's entries under the lock and stores the result (no
// record at all when none is left). False when the lock or the store failed.
bool change_record(const fs::path& data_folder, const std::function<void(std::vector<ExportPlace>&)>& change) {
  // A lock of our own beside the record: the record itself is replaced by
  // every write, so a lock on it would not outlive the rename.
  UniqueFd lock(::open((data_folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return false;
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return false;
  const fs::path record = data_folder / kRecordName;
  std::vector<ExportPlace> places = read_record_file(record);
  change(places);
  if (places.empty()) {
    std::error_code ec;
    fs::remove(record, ec);
    return !ec;
  }
  return write_file_atomically(record, record_text(places), 0600).has_value();
}

}  // namespace

std::vector<ExportPlace> read_export_places(const fs::path& data_folder) {
  return read_record_file(data_folder / kRecordName);
}

ExportUnderWay::ExportUnderWay(fs::path data_folder, const fs::path& folder) : data_folder_(std::move(data_folder)) {
  if (!data_folder_.is_absolute()) return;
  std::error_code ec;
  fs::path place = fs::canonical(folder, ec);
  // The record is JSON text: a path that is not UTF-8 could not be read back
  // as the same folder.
  if (ec || !is_valid_utf8(place.native())) return;
  fs::create_directories(data_folder_, ec);
  ExportPlace entry{std::move(place), ::getpid()};
  if (change_record(data_folder_, [&entry](std::vector<ExportPlace>& places) { places.push_back(entry); }))
    entry_ = std::move(entry);
}

ExportUnderWay::~ExportUnderWay() {
  if (!entry_) return;
  // One entry only: another export to the same folder keeps its own.
  (void)change_record(data_folder_, [this](std::vector<ExportPlace>& places) {
    if (auto it = std::ranges::find(places, *entry_); it != places.end()) places.erase(it);
  });
}

std::vector<ExportPlace> finished_exports(const fs::path& data_folder) {
  std::vector<ExportPlace> places = read_export_places(data_folder);
  std::erase_if(places, [](const ExportPlace& place) { return process_is_running(place.pid); });
  return places;
}

// An absolute folder that is its own canonical path (no link on the way, no
// "." or ".."), not a link itself: sweeping it never leads anywhere else.
bool may_be_swept(const fs::path& folder) {
  const std::string& text = folder.native();
  if (!folder.is_absolute() || text.find('\0') != std::string::npos) return false;
  struct stat st {};
  if (::lstat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  return !ec && canonical == folder;
}

void forget_exports(const fs::path& data_folder, const std::vector<ExportPlace>& swept) {
  if (!path_has_entry(data_folder / kRecordName)) return;
  (void)change_record(data_folder, [&swept](std::vector<ExportPlace>& places) {
    for (const auto& done : swept)
      if (auto it = std::ranges::find(places, done); it != places.end()) places.erase(it);
    std::erase_if(places, [](const ExportPlace& place) { return !may_be_swept(place.folder); });
  });
}

}  // namespace kv
