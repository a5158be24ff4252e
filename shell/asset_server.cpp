/*
 * Serves files of the asset scope to the page over loopback HTTP, with byte ranges so that a
 * player can seek. AssetServer::start makes the token, binds the port and puts host, token prefix
 * and scope into a Route shared with the server's handler. For each request, answer checks host,
 * method, token and scope in that order, opens the file, resolves the range against its size, then
 * sends the head and the body in chunks. The Route is const once built, so concurrent requests
 * read it without a lock.
 */
#include "shell/asset_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/unique_fd.h"
#include "engine/loopback_http/loopback_listener.h"
#include "engine/loopback_http/percent_decode.h"
#include "engine/loopback_http/random_token.h"

namespace kv::shell {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

// Extensions must be lower case here: asset_mime_type lowers the file's extension before
// comparing, so an upper-case entry would never match.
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
// Part is the one answer for which parse_range writes its range argument; with the others the
// caller's value stays as it was.
enum class RangeAnswer { Whole, Part, Unsatisfiable, Malformed };

// One "a-b", "a-" or "-n" of a Range header; false for anything else.
bool parse_byte_range(std::string_view range, std::optional<std::size_t>& first, std::optional<std::size_t>& last) {
  while (!range.empty() && (range.front() == ' ' || range.front() == '\t')) range.remove_prefix(1);
  while (!range.empty() && (range.back() == ' ' || range.back() == '\t')) range.remove_suffix(1);
  // Splits at the first dash. A second one lands in the text after it, where the number parser
  // stops early, so "1-2-3" is malformed.
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  auto number = [](std::string_view text, std::optional<std::size_t>& out) {
    // An empty side leaves its optional unset, which is how "500-" and "-500" are told apart from
    // "0-500".
    if (text.empty()) return true;
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit a size_t. Overflow sets ec, so a huge number makes
    // the header malformed instead of wrapping round.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = value;
    return true;
  };
  if (!number(range.substr(0, dash), first) || !number(range.substr(dash + 1), last)) return false;
  // A lone "-" holds no number and "9-5" runs backwards; both are malformed.
  return (first || last) && !(first && last && *last < *first);
}

// A malformed header is refused (416); one that asks for several ranges gets
// the whole file, as HTTP allows; a single range ("bytes=a-b", "bytes=a-",
// "bytes=-n") is honoured, cut at the end of the file.
RangeAnswer parse_range(std::optional<std::string_view> header, std::size_t size, ByteRange& range) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header) return RangeAnswer::Whole;
  std::string_view ranges_text = *header;
  if (!ranges_text.starts_with(kUnit)) return RangeAnswer::Malformed;
  ranges_text.remove_prefix(kUnit.size());
  std::optional<std::size_t> first, last;
  std::size_t count = 0;
  // count goes up only when another range follows, so it ends as the number of commas: 0 for
  // "bytes=0-1", 1 for "bytes=0-1,5-6". A bad entry makes the whole header malformed, even after
  // good ones.
  for (std::size_t from = 0;; ++count) {
    const auto comma = ranges_text.find(',', from);
    std::optional<std::size_t> a, b;
    if (!parse_byte_range(ranges_text.substr(from, comma == std::string_view::npos ? comma : comma - from), a, b))
      return RangeAnswer::Malformed;
    if (count == 0) first = a, last = b;
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  if (count > 0) return RangeAnswer::Whole;
  if (!first) {  // the last n bytes
    // last is set here, since parse_byte_range accepts no range without a number.
    if (*last == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    // For a size of 1000, "-200" gives 800-999, and "-5000" is cut to the size and gives 0-999.
    range = {size - std::min(*last, size), size - 1};
    return RangeAnswer::Part;
  }
  // Also catches the empty file, because no first is below 0; size - 1 in the next step therefore
  // cannot wrap.
  if (*first >= size) return RangeAnswer::Unsatisfiable;
  // For a size of 1000, "200-" gives 200-999 and "900-2000" gives 900-999.
  range = {*first, std::min(last.value_or(size - 1), size - 1)};
  return RangeAnswer::Part;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
  }
  return "Error";
}

// A refusal without a body; `extra` holds whole header lines.
void refuse(int socket, int status, std::string_view extra = {}) {
  write_all(socket, fmt::format("HTTP/1.1 {} {}\r\nCache-Control: no-store\r\nContent-Length: 0\r\n{}"
                                "Connection: close\r\n\r\n",
                                status, reason(status), extra));
}

// Sends `length` bytes of the file from `offset` on; stops when the file
// shrinks or fails or the client goes away.
void send_file_part(int socket, int file, std::size_t offset, std::size_t length) {
  char buffer[64 * 1024];
  while (length > 0) {
    // pread takes its position from the argument, so the descriptor's own offset plays no part and
    // an interrupted read can simply be repeated.
    const ssize_t n = ::pread(file, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // The head has already promised the full length, so a read error or an early end of file can
    // no longer become an error status; the body just ends short.
    if (n <= 0) return;
    if (!write_all(socket, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    offset += static_cast<std::size_t>(n);
    length -= static_cast<std::size_t>(n);
  }
}

struct Route {
  std::string host;    // "127.0.0.1:PORT"
  std::string prefix;  // "/TOKEN/"
  std::shared_ptr<const AssetScope> scope;
};

void answer(int socket, const HttpHead& req, const Route& route) {
  // A missing Host header compares unequal too, and localhost:PORT is refused although it may lead
  // to the same port.
  if (req.header("host") != route.host) return refuse(socket, 403);
  if (req.method != "GET" && req.method != "HEAD") return refuse(socket, 405, "Allow: GET, HEAD\r\n");
  // The raw target, decoded exactly once; a query or fragment (a page's
  // cache-buster) is not part of the file's path.
  std::string_view target = req.target;
  // Without "?" or "#" the search gives npos and substr keeps everything. The cut comes before
  // decoding, so a "%3F" in a file name stays part of the path.
  target = target.substr(0, target.find_first_of("?#"));
  auto decoded = percent_decode(target, Escapes::Path);
  if (!decoded) return refuse(socket, 400);
  const std::string& prefix = route.prefix;
  // The size check must come first, because sodium_memcmp reads prefix.size() bytes from both
  // sides. It compares in constant time, so its duration does not depend on how much of the token
  // matches. A bare "/TOKEN/" is refused as well.
  if (decoded->size() <= prefix.size() || sodium_memcmp(decoded->data(), prefix.data(), prefix.size()) != 0)
    return refuse(socket, 404);
  // With the prefix "/abc/", "/abc/home/x.mp4" becomes "/home/x.mp4".
  std::filesystem::path requested = decoded->substr(prefix.size() - 1);  // keeps the leading "/"

  auto file = route.scope->resolve(requested);
  if (!file) return refuse(socket, file.error() == AssetRefusal::Forbidden ? 403 : 404);

  UniqueFd open(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // Type and size are read from the open descriptor, not the path, so they describe the very file
  // that is sent even if the path is replaced meanwhile.
  if (!open || ::fstat(open.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(socket, 404);

  const auto size = static_cast<std::size_t>(st.st_size);
  // The whole file unless a range says otherwise. An empty file has no last byte: it gets 0-0
  // here, and length is set to 0 separately below.
  ByteRange range{0, size ? size - 1 : 0};
  int status = 200;
  std::string content_range;
  switch (parse_range(req.header("range"), size, range)) {
    case RangeAnswer::Malformed:
      return refuse(socket, 416);
    case RangeAnswer::Unsatisfiable:
      // The star form tells the client the real size, so it can ask again within it.
      return refuse(socket, 416, fmt::format("Content-Range: bytes */{}\r\n", size));
    case RangeAnswer::Part:
      status = 206;
      content_range = fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.first, range.last, size);
      break;
    case RangeAnswer::Whole:
      break;
  }
  const std::size_t length = size ? range.last - range.first + 1 : 0;
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
      "Cache-Control: no-cache\r\n{}Connection: close\r\n\r\n",
      status, reason(status), asset_mime_type(file->filename().string()), length, content_range);
  // HEAD gets the same head as GET, including the length of the body it does not receive.
  if (!write_all(socket, head) || req.method == "HEAD") return;
  send_file_part(socket, open.get(), range.first, length);
}

}  // namespace

std::string_view asset_mime_type(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // A dot in a folder name does not count: "a.b/song" has a slash after its last dot, so it has no
  // extension.
  if (dot == std::string_view::npos || file_name.find('/', dot) != std::string_view::npos)
    return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  // The unsigned char parameter matters: tolower is undefined for the negative values that plain
  // char can give for non-ASCII bytes.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const MimeEntry& e : kMimeTypes)
    if (e.extension == ext) return e.mime;
  return "application/octet-stream";
}

std::expected<std::unique_ptr<AssetServer>, std::string> AssetServer::start(std::shared_ptr<const AssetScope> scope,
                                                                            HttpServerLimits limits) {
  std::unique_ptr<AssetServer> self(new AssetServer());
  self->token_ = random_token(16);

  auto listener = bind_loopback_listener();
  if (!listener) return std::unexpected("the asset route cannot listen on 127.0.0.1: " + listener.error());
  self->port_ = listener->port;
  // Binding has to come before this, since the expected Host value contains the port.
  auto route = std::make_shared<const Route>(
      Route{fmt::format("127.0.0.1:{}", self->port_), "/" + self->token_ + "/", std::move(scope)});
  auto server = LoopbackHttpServer::start(
      std::move(listener->socket), limits,
      [route](int socket, const HttpHead& head, std::string_view) { answer(socket, head, *route); });
  if (!server) return std::unexpected("the asset route cannot start: " + server.error());
  self->server_ = std::move(*server);
  return self;
}

AssetServer::~AssetServer() = default;

std::string AssetServer::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string AssetServer::base() const { return fmt::format("{}/{}", origin(), token_); }

}  // namespace kv::shell
