#include "desktop/mcp/stdio_bridge.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "desktop/core/http_client.h"
#include "desktop/core/json_reader.h"
#include "desktop/core/paths.h"
#include "desktop/mcp/dispatcher.h"
#include "desktop/mcp/instance_marker.h"
#include "desktop/mcp/mcp_file.h"
#include "desktop/mcp/mcp_json.h"
#include "engine/base/process.h"
#include "engine/base/text.h"
#include "engine/base/unique_fd.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

constexpr std::string_view kOpenTheApp = "Abre KESTRAVO y activa «Conectar con Claude» en Mi cuenta → Ajustes";
constexpr std::string_view kAppClosed = "KESTRAVO se cerró. Ábrelo y vuelve a intentarlo";
constexpr std::string_view kConnectorOff = "El conector está apagado: actívalo en KESTRAVO → Mi cuenta → Ajustes";
constexpr std::string_view kReplyTooLarge = "La respuesta de KESTRAVO es demasiado grande";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

constexpr auto kProbeTimeout = std::chrono::milliseconds(500);
constexpr auto kLaunchWait = std::chrono::seconds(25);
constexpr auto kLaunchLook = std::chrono::milliseconds(400);

// Whether 127.0.0.1 accepts a connection at the port within the time: a
// bare TCP probe, nothing is sent.
bool accepts_connections(std::uint16_t port, std::chrono::milliseconds timeout) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{socket.get(), POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Lines of standard input, read with a buffer of our own.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line with its line feed, or what is left at the end; nothing at
  // the end of input or on a failed read.
  std::optional<std::string> next() {
    for (;;) {
      const auto feed = buffer_.find('\n');
      if (feed != std::string::npos) {
        std::string line = buffer_.substr(0, feed + 1);
        buffer_.erase(0, feed + 1);
        return line;
      }
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ended_ = true;
      else
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

// Writes one line; false once the output is gone.
bool write_line(int out, const std::string& text) { return write_all(out, text + "\n"); }

// A -32000 reply with the failure's text, for a line that is a request.
void answer_failure(int out, std::string_view line, std::string_view text, bool& output_gone) {
  auto message = parse_json(line);
  if (!message) return;
  const JsonValue* id = message->find("id");
  if (!id) return;
  if (!write_line(out, mcp_reply_text(jsonrpc_error(to_sorted_json(*id), -32000, text)))) output_gone = true;
}

}  // namespace

std::optional<McpEndpoint> read_mcp_endpoint() {
  auto content = read_mcp_file(mcp_file_path());
  if (!content || !accepts_connections(content->port, kProbeTimeout)) return std::nullopt;
  return McpEndpoint{content->port, std::move(content->token)};
}

ForwardOutcome forward_to_connector(std::uint16_t port, std::string_view token, std::string_view line,
                                    std::chrono::seconds receive_timeout) {
  using Kind = ForwardOutcome::Kind;
  static const HttpClient client;  // the bridge's one thread; no connection outlives a request
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/mcp", port);
  request.headers = {
      {"Host", fmt::format("127.0.0.1:{}", port)},
      {"Authorization", fmt::format("Bearer {}", token)},
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
      {"Content-Length", std::to_string(line.size())},
      {"Connection", "close"},
  };
  request.body = std::string(line);
  // A tool call may run for minutes; only a connector that goes quiet for
  // this long is given up on.
  request.stall_limit = receive_timeout;
  std::string reply;
  bool too_large = false;
  request.on_body = [&](std::string_view chunk, std::optional<std::uint64_t>) {
    too_large = reply.size() + chunk.size() > kMaxConnectorReply;
    if (!too_large) reply.append(chunk);
    return !too_large;
  };
  request.max_collected_body = kMaxConnectorReply;  // the body of a refusal

  auto response = client.exchange(request);
  if (!response) {
    if (too_large) return {Kind::Unanswered, std::string(kReplyTooLarge)};
    switch (response.error().stage) {
      // Not sent whole: the connector has not run it, so it may be sent again.
      case HttpFailureStage::NotSent:
        return {Kind::Refused, std::move(response.error().text)};
      // Answered, but with no status: a refusal like any other.
      case HttpFailureStage::NotHttp:
        return {Kind::Refused, "KESTRAVO respondió nada"};
      // From here on the request may be running: whatever went wrong, it is
      // not sent a second time (a second upload, a second clip).
      case HttpFailureStage::NoAnswer:
        return {Kind::Unanswered, "KESTRAVO respondió nada"};
      case HttpFailureStage::Unfinished:
        return {Kind::Unanswered, std::move(response.error().text)};
    }
  }
  if (response->status == 200) {
    if (!is_valid_utf8(reply)) return {Kind::Unanswered, std::string(kNotUtf8)};
    return {Kind::Reply, std::move(reply)};
  }
  if (response->status == 202) return {Kind::NoReply, {}};
  if (response->status == 403) return {Kind::Refused, std::string(kConnectorOff)};
  return {Kind::Refused, fmt::format("KESTRAVO respondió {}", response->status)};
}

LaunchSteps default_launch_steps() {
  LaunchSteps steps;
  steps.instance_running = [] { return instance_running(app_data_dir()); };
  steps.start = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) (void)spawn_detached({exe.string()});
  };
  steps.read_endpoint = read_mcp_endpoint;
  steps.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  steps.now = [] { return std::chrono::steady_clock::now(); };
  return steps;
}

std::optional<McpEndpoint> launch_application(const LaunchSteps& steps) {
  // Like a desktop launcher, start no second copy: a running one may only have
  // its connector switched off, and then only the wait below is left.
  if (!steps.instance_running()) steps.start();
  const auto deadline = steps.now() + kLaunchWait;
  for (;;) {
    if (steps.now() > deadline) return std::nullopt;
    if (auto endpoint = steps.read_endpoint()) return endpoint;
    steps.sleep(kLaunchLook);
  }
}

void run_stdio_bridge(int in, int out, const BridgeHooks& hooks) {
  using Kind = ForwardOutcome::Kind;
  std::optional<McpEndpoint> endpoint = hooks.read_endpoint();
  bool launched = false;
  bool output_gone = false;
  LineReader reader(in);
  while (!output_gone) {
    auto read = reader.next();
    if (!read || !is_valid_utf8(*read)) return;
    std::string_view line = *read;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_white_space(line).empty()) continue;
    // A line that is not JSON (nesting deeper than the reader allows
    // included) gets the parse error here, as JSON-RPC asks: the connector
    // would refuse it with the same reader, and a client waits for an answer
    // to every request it sends. Nothing is forwarded or launched for it.
    if (!parse_json(line)) {
      if (!write_line(out, mcp_reply_text(jsonrpc_error(nullptr, -32700, "Parse error")))) output_gone = true;
      continue;
    }

    if (!endpoint && !launched) {
      endpoint = hooks.launch();
      launched = true;
    }
    if (!endpoint) {
      answer_failure(out, line, kOpenTheApp, output_gone);
      continue;
    }
    ForwardOutcome outcome = forward_to_connector(endpoint->port, endpoint->token, line);
    if (outcome.kind == Kind::Refused || outcome.kind == Kind::Unanswered) {
      // The application may have quit and started again elsewhere: look anew
      // for every later line; send again only what the connector refused.
      endpoint = hooks.read_endpoint();
      if (!endpoint)
        outcome.text = kAppClosed;
      else if (outcome.kind == Kind::Refused)
        outcome = forward_to_connector(endpoint->port, endpoint->token, line);
    }
    switch (outcome.kind) {
      case Kind::Reply:
        if (!write_line(out, outcome.text)) output_gone = true;
        break;
      case Kind::NoReply:
        break;
      case Kind::Refused:
      case Kind::Unanswered:
        answer_failure(out, line, outcome.text, output_gone);
        break;
    }
  }
}

int mcp_stdio_bridge() {
  // An assistant that closes our output must not end us by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  BridgeHooks hooks;
  hooks.read_endpoint = read_mcp_endpoint;
  hooks.launch = [] { return launch_application(default_launch_steps()); };
  run_stdio_bridge(STDIN_FILENO, STDOUT_FILENO, hooks);
  return 0;
}

}  // namespace kv
