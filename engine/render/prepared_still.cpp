/*
 * Keeps one ffmpeg child waiting for a video and turns its output into the still. The constructor
 * starts the child, write() feeds it and renames the result, and the destructor cleans up if
 * write() never ran. An empty run_ means there is no child to use, which sends write() to
 * make_thumbnail.
 */
#include "engine/render/prepared_still.h"

#include <system_error>

#include "engine/media/stills.h"

namespace fs = std::filesystem;

namespace kv {

PreparedStill::PreparedStill(const fs::path& still) : still_(still) {
  auto started = start_media_run([](const fs::path& output) { return still_command("pipe:0", output); },
                                 temporary_output(still.parent_path(), "jpg"));
  if (started) run_ = std::move(*started);
}

PreparedStill::~PreparedStill() {
  if (!run_) return;
  // The path is copied out first because resetting run_ destroys it.
  const fs::path output = run_->output;
  run_.reset();  // kills and reaps the child
  std::error_code ignored;
  fs::remove(output, ignored);
}

std::optional<fs::path> PreparedStill::write(const fs::path& video) {
  if (run_) {
    hand_over(*run_, MediaInput{{}, {video}}, child_deadline(ChildKind::still));
    const RunOutcome outcome = await_run(*run_);
    const fs::path output = run_->output;
    // From here the destructor has nothing left to clean up.
    run_.reset();
    std::error_code ec;
    if (outcome.end == RunEnd::Done && still_written(output)) {
      fs::rename(output, still_, ec);
      if (!ec) return still_;
    }
    fs::remove(output, ec);
  }
  // Made afresh from the file (which also clears an older picture).
  auto made = make_thumbnail(video, still_);
  if (!made) return std::nullopt;
  return *made;
}

}  // namespace kv
