#pragma once
// Where exports under way put their staged copies (staged_copy.h), so that
// the start after a killed run sweeps those folders too, wherever the user
// saved, and not only the folder the export panel opens in.
//
// The record is "exports.json" in the data folder: one entry per export
// under way, its folder (canonical) and the process id of the exporting
// process, e.g. [{"folder": "/home/ana/Vídeos", "pid": 4242}]. Every change
// re-reads and rewrites it whole (atomically) under an exclusive lock on
// "exports.lock" beside it, so that exports running at once, in this process
// or in another one, never lose each other's entries. A missing, damaged or
// oversized record reads as no entries.
//
// The record is outside input when it is read back: only absolute folders
// that are their own canonical path (no link anywhere on the way, no "..")
// and are folders, not links, are given to the sweep.
//
// Threads: any thread; every call may block on the lock for as long as
// another caller reads and writes the record.
#include <filesystem>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace kv {

struct ExportPlace {
  std::filesystem::path folder;
  pid_t pid = 0;
  bool operator==(const ExportPlace&) const = default;
};

// The record's entries as they are (for the sweep and for tests).
std::vector<ExportPlace> read_export_places(const std::filesystem::path& data_folder);

// Lists `folder` (made canonical) in the record of `data_folder` for as long
// as it lives. When the entry cannot be made (a folder that does not exist or
// whose path is not UTF-8, a data folder that cannot be written) the export
// goes on unlisted: a copy the user asked for is never refused for it.
class ExportUnderWay {
 public:
  ExportUnderWay(std::filesystem::path data_folder, const std::filesystem::path& folder);
  ~ExportUnderWay();
  ExportUnderWay(const ExportUnderWay&) = delete;
  ExportUnderWay& operator=(const ExportUnderWay&) = delete;

 private:
  std::filesystem::path data_folder_;
  std::optional<ExportPlace> entry_;
};

// For the start-up sweep: the entries whose exporting process no longer
// runs. Entries of processes still running stay out of it, so that a copy
// another running process is making is neither swept nor forgotten.
std::vector<ExportPlace> finished_exports(const std::filesystem::path& data_folder);

// Whether the sweep may look into a folder the record names (see above).
bool may_be_swept(const std::filesystem::path& folder);

// After their folders were swept: drops those entries (each once) and every
// entry of a folder that is gone or may not be swept; the record goes when
// nothing is left in it.
void forget_exports(const std::filesystem::path& data_folder, const std::vector<ExportPlace>& swept);

}  // namespace kv
