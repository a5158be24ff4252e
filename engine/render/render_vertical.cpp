/*
 * Turns a clip into a captioned 9:16 video with a thumbnail. render_vertical starts the framing
 * and zoom analyses on their own threads, and meanwhile word_captions or phrase_captions
 * transcribes the clip and puts caption files in the work folder. The results meet in one
 * VerticalInputs and one filter graph, from which the encode fills the temporary file of a
 * PendingOutput. Committing that file renames it over the output, and the waiting thumbnail
 * process is given the video after that. Errors travel up as text, and an early return leaves the
 * cleaning up to destructors.
 */
#include "engine/render/render_vertical.h"

#include <cerrno>
#include <cstdlib>
#include <future>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/atomic_write.h"
#include "engine/base/files.h"
#include "engine/base/os_error.h"
#include "engine/base/parallel_for.h"
#include "engine/base/temp_name.h"
#include "engine/base/utf8.h"
#include "engine/media/encode.h"
#include "engine/render/caption_image.h"
#include "engine/render/prepared_still.h"
#include "engine/render/transcribe.h"
#include "engine/render/word_captions.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTempRole = "vertical";

std::string clip_stem(const fs::path& clip) {
  const std::string stem = clip.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return "clip";
  return stem;
}

// What either caption maker hands to the render: phrases or word_frames is filled in, not both,
// and count is the number of pictures. A default value means a render without captions.
struct Captions {
  VerticalInputs inputs;
  std::size_t count = 0;
};

// Draws one picture for each cue, in cue order, so that cues and images can be matched by position
// when the files are written. The tallest height is found first because write_caption_pngs takes
// it for the whole set.
std::expected<Captions, std::string> phrase_captions(const fs::path& clip, const VerticalOptions& options,
                                                     const fs::path& work) {
  auto cues = transcribe(clip, *options.model, work, 22);
  if (!cues) return std::unexpected(cues.error());
  auto font = CaptionFont::load(options.font_candidates);
  if (!font) return std::unexpected(font.error());
  std::vector<CaptionPicture> pictures;
  for (const CaptionCue& cue : *cues) {
    std::string text = caption_case(cue.text, options.style);
    // Braces are evaluated left to right, so the segment has its copy of the text before the move.
    pictures.push_back({{{text, false}}, std::move(text)});
  }
  auto images = render_caption_images(*font, pictures, options.style);
  if (!images) return std::unexpected(images.error());
  std::uint32_t tallest = 0;
  for (const RgbaImage& image : *images) tallest = std::max(tallest, image.height);
  auto written = write_caption_pngs(*cues, *images, work, tallest, options.style);
  if (!written) return std::unexpected(written.error());
  Captions out;
  out.count = written->size();
  out.inputs.phrases = std::move(*written);
  return out;
}

// Draws a line once for each of its words, with a different word marked each time: a line of three
// words gives three pictures. Their spans are gathered in the same line order and become the
// timing list that the graph reads in place of separate phrases.
std::expected<Captions, std::string> word_captions(const fs::path& clip, const VerticalOptions& options,
                                                   const fs::path& work) {
  auto cues = transcribe(clip, *options.model, work, 1);
  if (!cues) return std::unexpected(cues.error());
  const auto lines = group_word_lines(*cues);
  // Speech without usable words is not an error: the render goes on with no captions, and no font
  // is needed.
  if (lines.empty()) return Captions{};
  auto font = CaptionFont::load(options.font_candidates);
  if (!font) return std::unexpected(font.error());

  std::vector<CaptionPicture> pictures;
  std::vector<FrameSpan> spans;
  for (const auto& line : lines) {
    // The words of the whole line, as transcribed, go with every picture of that line, so the text
    // used for the sticker does not change as the mark moves from word to word.
    std::string sticker_text;
    for (const auto& word : line) sticker_text += (sticker_text.empty() ? "" : " ") + word.text;
    for (std::size_t k = 0; k < line.size(); ++k) {
      std::vector<CaptionSegment> segments;
      for (std::size_t j = 0; j < line.size(); ++j) {
        std::string text = caption_case(line[j].text, options.style);
        // The space belongs to the word before it, and the last word gets none, so the segments
        // laid end to end read as the line.
        if (j + 1 < line.size()) text += ' ';
        segments.push_back({std::move(text), j == k});
      }
      pictures.push_back({std::move(segments), sticker_text});
    }
    const auto line_spans = word_frame_spans(line);
    spans.insert(spans.end(), line_spans.begin(), line_spans.end());
  }
  auto frames = render_caption_images(*font, pictures, options.style);
  if (!frames) return std::unexpected(frames.error());
  std::uint32_t tallest = 0;
  for (const RgbaImage& frame : *frames) tallest = std::max(tallest, frame.height);

  if (auto blank = write_png(work / "w_blank.png", transparent_image(1080, tallest)); !blank)
    return std::unexpected(blank.error());
  // The frames' files on a few threads; the error is the first frame's, in
  // order, that could not be written.
  std::vector<std::expected<void, std::string>> written(frames->size());
  // The workers need no lock: each index has its own canvas, file name and slot in written, and
  // the frames are only read.
  parallel_for(frames->size(), small_pool_workers(), [&](std::size_t i, unsigned) {
    const RgbaImage& frame = (*frames)[i];
    RgbaImage canvas = transparent_image(1080, tallest);
    // Never wraps, since tallest is the maximum of these heights. With tallest 200 and a frame 140
    // high, spare is 60: the frame starts at row 60 with emojis, so its bottom edge stays put, and
    // at row 30 without them, in the middle.
    const std::uint32_t spare = tallest - frame.height;
    paste(canvas, frame, 0, options.style.emojis ? spare : spare / 2);
    written[i] = write_png(work / word_frame_name(i), canvas);
  });
  for (const auto& frame_written : written)
    if (!frame_written) return std::unexpected(frame_written.error());
  const fs::path list = work / "words.ffconcat";
  if (auto written = write_file_atomically(list, word_timing_list(spans)); !written)
    return std::unexpected(written.error());
  Captions out;
  out.count = frames->size();
  out.inputs.word_frames = list;
  return out;
}

// A fresh file beside the output (O_EXCL), replaced over the output once the
// encode is complete, and removed when it never was.
class PendingOutput {
 public:
  // Made in the output's own folder, so that commit can be a rename within one file system. Only
  // the path is kept; the descriptor closes on return and the encoder opens the file by name.
  static std::expected<PendingOutput, std::string> create(const fs::path& output) {
    auto made = make_temp_file(output.parent_path(), kTempRole, ".mp4");
    if (!made) return std::unexpected(made.error());
    ::fchmod(made->fd.get(), 0644);
    return PendingOutput(std::move(made->path));
  }
  // Empties the other path, so that exactly one object is left to remove the file.
  PendingOutput(PendingOutput&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PendingOutput(const PendingOutput&) = delete;
  ~PendingOutput() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::expected<void, std::string> commit(const fs::path& output) {
    std::error_code ec;
    fs::rename(path_, output, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    // An empty path tells the destructor that the file now belongs to the output name. After a
    // failed rename the path stays, and the temporary file is removed.
    path_.clear();
    return {};
  }

 private:
  explicit PendingOutput(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

fs::path vertical_output_path(const fs::path& clip) {
  return clip.parent_path() / fmt::format("{}_9x16.mp4", clip_stem(clip));
}

std::expected<VerticalOutput, std::string> render_vertical(const fs::path& clip, const VerticalOptions& options) {
  // Declared before the futures and the encode, so the folder with the caption files goes last.
  auto work = TempFolder::create(options.temp_root, kTempRole);
  if (!work) return std::unexpected(work.error());

  // The framing and the zoom window look at the clip on threads of their own
  // while the captions are made here: none of the three needs another's
  // result. Each future waits for its thread when it goes, so no return,
  // early or not, leaves one running.
  std::future<Framing> framing_job =
      std::async(std::launch::async, [&clip, &options] { return decide_framing(clip, options.layout, options.cam); });
  std::future<ZoomWindow> zoom_job;
  if (options.punch) zoom_job = std::async(std::launch::async, [&clip] { return find_zoom_window(clip); });

  VerticalOutput out;
  const auto transcribe_start = Clock::now();
  Captions captions;
  if (options.model) {
    auto made = options.animated ? word_captions(clip, options, work->path())
                                 : phrase_captions(clip, options, work->path());
    if (!made) return std::unexpected(made.error());
    captions = std::move(*made);
  }
  // Covers drawing and writing the caption pictures as well as the speech recognition, and is
  // close to zero without a model.
  out.transcribe_time = Clock::now() - transcribe_start;
  out.captions = captions.count;

  const Framing framing = framing_job.get();
  out.framing = framing.kind;
  out.path = vertical_output_path(clip);
  // Without the punch no job was started, and get() on an empty future is undefined; the default
  // window stands in.
  const ZoomWindow zoom = zoom_job.valid() ? zoom_job.get() : ZoomWindow{};

  VerticalInputs inputs = std::move(captions.inputs);
  inputs.centered = options.style.centered;
  inputs.logo = options.logo;
  inputs.logo_height = options.logo_height;
  const VerticalGraph graph = vertical_graph(framing, zoom, inputs);

  const auto render_start = Clock::now();
  auto pending = PendingOutput::create(out.path);
  if (!pending) return std::unexpected(pending.error());
  // The thumbnail's ffmpeg starts now and waits for the finished file.
  fs::path thumbnail = out.path;
  thumbnail.replace_extension("jpg");
  // Declared after pending, so on a failed encode the waiting child is ended before the temporary
  // video is removed.
  PreparedStill still(thumbnail);
  RunOptions encode_options;
  encode_options.stall = output_file_watch(pending->path());
  auto encoded = encode_with_fallback(
      [&](const VideoEncoder& encoder) {
        // Set whenever a command is built, so after a fallback the name is that of the last
        // encoder tried.
        out.encoder = std::string(encoder.name);
        return vertical_encode_command(clip, inputs, graph, encoder.name, encoder.args, pending->path());
      },
      encode_options);
  if (!encoded) {
    const EncodeFailure& failure = encoded.error();
    if (failure.kind == EncodeFailure::Kind::EncoderFailed)
      return std::unexpected(fmt::format("{} failed: {}", failure.encoder, failure.text));
    return std::unexpected(failure.text);
  }
  // Must come before the still is written, because that step reads the video under its final name.
  if (auto committed = pending->commit(out.path); !committed) return std::unexpected(committed.error());
  out.render_time = Clock::now() - render_start;

  // A missing thumbnail does not fail the render, and the time spent here is not part of
  // render_time.
  out.thumbnail = still.write(out.path);
  return out;
}

}  // namespace kv
