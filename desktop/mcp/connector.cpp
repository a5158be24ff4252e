#include "desktop/mcp/connector.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "desktop/app_handle.h"
#include "desktop/mcp/dispatcher.h"
#include "desktop/mcp/mcp_file.h"
#include "engine/loopback_http/loopback_listener.h"
#include "engine/loopback_http/random_token.h"
#include "engine/base/unique_fd.h"

namespace kv {

namespace {

void set_timeout(int socket, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv);
}

// Sends every byte without raising SIGPIPE; a client that went away or
// stopped reading (the send time-out) just ends the write.
void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

struct Connector::Core {
  explicit Core(ConnectorLimits l) : limits(l) {}

  const ConnectorLimits limits;
  std::atomic<bool> enabled{false};
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> stopping{false};

  std::once_flag token_once;
  std::string token_value;
  const std::string& token() {
    std::call_once(token_once, [this] { token_value = random_token(32); });
    return token_value;
  }

  // Serialises start() calls; guards the listener, its thread and the context.
  std::mutex start_mutex;
  UniqueFd listener;
  std::thread accept_thread;
  std::shared_ptr<const McpContext> context;

  std::shared_ptr<const McpContext> current_context() {
    std::lock_guard lock(start_mutex);
    return context;
  }

  std::mutex serving_mutex;
  std::condition_variable served;
  std::size_t serving = 0;

  // One connection, on its own thread.
  void serve(UniqueFd connection) {
    auto request = read_connector_request(connection.get(), limits);
    if (!request) return;
    const std::shared_ptr<const McpContext> ctx = current_context();
    const ConnectorGate gate{enabled.load(), port.load(), token()};
    const ConnectorAnswer answer =
        connector_answer(*request, gate, [&](const JsonValue& message) -> std::optional<std::string> {
          auto reply = mcp_dispatch(*ctx, message);
          if (!reply) return std::nullopt;
          return mcp_reply_text(*reply);
        });
    set_timeout(connection.get(), SO_SNDTIMEO, limits.send_timeout);
    send_all(connection.get(), http_response_bytes(answer.status, answer.body));
    ::shutdown(connection.get(), SHUT_WR);
  }

  void finished_one() {
    std::lock_guard lock(serving_mutex);
    --serving;
    served.notify_all();
  }

  static void accept_loop(std::shared_ptr<Core> core, int listener) {
    while (!core->stopping.load()) {
      UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) {
        if (core->stopping.load()) return;
        if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(core->limits.accept_pause);
        continue;
      }
      {
        std::lock_guard lock(core->serving_mutex);
        if (core->serving >= core->limits.max_connections) continue;  // closed at once
        ++core->serving;
      }
      try {
        std::thread([core, connection = std::move(connection)]() mutable {
          try {
            core->serve(std::move(connection));
          } catch (...) {
          }
          core->finished_one();
        }).detach();
      } catch (const std::system_error&) {
        // No thread for it: the connection was closed as the lambda went away.
        core->finished_one();
      }
    }
  }
};

Connector::Connector(ConnectorLimits limits) : core_(std::make_shared<Core>(limits)) {}

Connector::~Connector() {
  core_->stopping = true;
  {
    std::lock_guard lock(core_->start_mutex);
    if (core_->listener) ::shutdown(core_->listener.get(), SHUT_RDWR);  // wakes the blocked accept
  }
  if (core_->accept_thread.joinable()) core_->accept_thread.join();
  std::unique_lock lock(core_->serving_mutex);
  core_->served.wait(lock, [this] { return core_->serving == 0; });
}

std::expected<void, std::string> Connector::start(AppState& state, AppHandle& app, bool on) {
  core_->enabled = on;
  const std::filesystem::path file = mcp_file_path();
  if (!on) {
    remove_mcp_file_of(file, core_->port.load());
    return {};
  }
  {
    std::lock_guard lock(core_->start_mutex);
    core_->context = std::make_shared<const McpContext>(McpContext{state, app, app.version()});
    if (core_->port.load() == 0) {
      auto bound = bind_loopback_listener();
      if (!bound) return std::unexpected(bound.error());
      const int listener = bound->socket.get();
      try {
        core_->accept_thread = std::thread(&Core::accept_loop, core_, listener);
      } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
      }
      core_->listener = std::move(bound->socket);
      core_->port = bound->port;
    }
  }
  return write_mcp_file(file, core_->port.load(), core_->token());
}

bool Connector::enabled() const { return core_->enabled.load(); }
std::uint16_t Connector::port() const { return core_->port.load(); }
std::string Connector::token() const { return core_->token(); }

std::size_t Connector::serving() const {
  std::lock_guard lock(core_->serving_mutex);
  return core_->serving;
}

Connector& process_connector() {
  static Connector* const connector = new Connector();  // lives as long as the process
  return *connector;
}

std::expected<void, std::string> mcp_start(AppState& state, AppHandle& app, bool on) {
  return process_connector().start(state, app, on);
}

void mcp_forget_endpoint() {
  const std::uint16_t port = process_connector().port();
  if (port != 0) remove_mcp_file_of(mcp_file_path(), port);
}

}  // namespace kv
