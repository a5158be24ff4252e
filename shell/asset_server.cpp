#include "shell/asset_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <fcntl.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/unique_fd.h"

namespace kv::shell {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

constexpr MimeEntry kMimeTypes[] = {
    {"aac", "audio/aac"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/opus"},
    {"png", "image/png"},
    {"srt", "application/x-subrip"},
    {"svg", "image/svg+xml"},
    {"ts", "video/mp2t"},
    {"vtt", "text/vtt"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
};

// The one byte range a request asks for, resolved against the file's size.
struct ByteRange {
  std::size_t first = 0, last = 0;  // inclusive
};
enum class RangeAnswer { Whole, Part, Unsatisfiable };

// Single ranges ("bytes=a-b", "bytes=a-", "bytes=-n") are honoured; a header
// that asks for several ranges is ignored (the whole file is sent), as HTTP
// allows. (Malformed headers never get here: the library answers 416.)
RangeAnswer parse_range(std::string_view header, std::size_t size, ByteRange& range) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return RangeAnswer::Whole;
  header.remove_prefix(kUnit.size());
  auto dash = header.find('-');
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return RangeAnswer::Whole;
  auto number = [](std::string_view text, std::size_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  };
  std::string_view a = header.substr(0, dash), b = header.substr(dash + 1);
  std::size_t first = 0, last = 0;
  if (a.empty()) {  // the last n bytes
    if (!number(b, last)) return RangeAnswer::Whole;
    if (last == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    range = {size - std::min(last, size), size - 1};
    return RangeAnswer::Part;
  }
  if (!number(a, first)) return RangeAnswer::Whole;
  if (b.empty())
    last = size ? size - 1 : 0;
  else if (!number(b, last) || last < first)
    return RangeAnswer::Whole;
  if (first >= size) return RangeAnswer::Unsatisfiable;
  range = {first, std::min(last, size - 1)};
  return RangeAnswer::Part;
}

void refuse(httplib::Response& res, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

std::string_view asset_mime_type(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || file_name.find('/', dot) != std::string_view::npos)
    return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const MimeEntry& e : kMimeTypes)
    if (e.extension == ext) return e.mime;
  return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::expected<std::unique_ptr<AssetServer>, std::string> AssetServer::start(std::shared_ptr<const AssetScope> scope) {
  if (sodium_init() < 0) return std::unexpected("libsodium cannot start");
  std::unique_ptr<AssetServer> self(new AssetServer());
  unsigned char random[16];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  self->token_ = hex;

  self->server_ = std::make_unique<httplib::Server>();
  httplib::Server& server = *self->server_;
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected("the asset route cannot listen on 127.0.0.1");
  self->port_ = port;

  const std::string host = fmt::format("127.0.0.1:{}", port);
  server.set_pre_routing_handler([host](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host") != host) {
      refuse(res, 403);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      refuse(res, 405);
      res.set_header("Allow", "GET, HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Ranges are answered by the route itself (see parse_range): the
    // library's own handling miscounts ranges that run past the end of the
    // file. The request object is the library's own, mutable one.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });

  const std::string prefix = "/" + self->token_ + "/";
  server.Get(".*", [prefix, scope](const httplib::Request& req, httplib::Response& res) {
    // The raw target, decoded exactly once; a query or fragment (a page's
    // cache-buster) is not part of the file's path.
    std::string_view target = req.target;
    target = target.substr(0, target.find_first_of("?#"));
    auto decoded = percent_decode(target);
    if (!decoded) return refuse(res, 400);
    if (decoded->size() <= prefix.size() || sodium_memcmp(decoded->data(), prefix.data(), prefix.size()) != 0)
      return refuse(res, 404);
    std::filesystem::path requested = decoded->substr(prefix.size() - 1);  // keeps the leading "/"

    auto file = scope->resolve(requested);
    if (!file) return refuse(res, file.error() == AssetRefusal::Forbidden ? 403 : 404);

    auto open = std::make_shared<UniqueFd>(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (open->get() < 0 || ::fstat(open->get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(res, 404);

    const auto size = static_cast<std::size_t>(st.st_size);
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "no-cache");
    ByteRange range{0, size ? size - 1 : 0};
    switch (parse_range(req.get_header_value("Range"), size, range)) {
      case RangeAnswer::Unsatisfiable:
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return refuse(res, 416);
      case RangeAnswer::Part:
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
        break;
      case RangeAnswer::Whole:
        res.status = 200;
        break;
    }
    std::string mime(asset_mime_type(file->filename().string()));
    if (size == 0) return res.set_content("", mime);
    const std::size_t start = range.first;
    res.set_content_provider(range.last - range.first + 1, mime,
                             [open, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               offset += start;
                               char buffer[64 * 1024];
                               while (length > 0) {
                                 ssize_t n = ::pread(open->get(), buffer, std::min(length, sizeof buffer),
                                                     static_cast<off_t>(offset));
                                 if (n < 0 && errno == EINTR) continue;
                                 if (n <= 0) return false;  // the file shrank or failed: end the response
                                 if (!sink.write(buffer, static_cast<std::size_t>(n))) return false;
                                 offset += static_cast<std::size_t>(n);
                                 length -= static_cast<std::size_t>(n);
                               }
                               return true;
                             });
  });

  self->thread_ = std::thread([&server] {
    try {
      server.listen_after_bind();
    } catch (...) {
      // The route stops; the page then fails to load local media.
    }
  });
  return self;
}

AssetServer::~AssetServer() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string AssetServer::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string AssetServer::base() const { return fmt::format("{}/{}", origin(), token_); }

}  // namespace kv::shell
