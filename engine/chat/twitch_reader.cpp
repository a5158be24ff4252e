/*
 * Keeps a chat connection going on a blocking thread and turns its lines into votes and chat
 * events. twitch_chat_thread builds the message hook and enters run_twitch_reader, which
 * alternates between one_connection and a growing wait. Each connection logs in, then reads,
 * splits, classifies and acts on lines until an error, a close or a stop. Stop is a polled flag,
 * so the read time-out and the short naps bound how long it goes unseen in those phases. chat_live
 * is raised inside a connection and lowered by the loop around it.
 */
#include "engine/chat/twitch_reader.h"

#include <cerrno>
#include <cstring>
#include <expected>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/os_error.h"
#include "engine/base/text.h"
#include "engine/base/unique_fd.h"
#include "engine/chat/chat_classify.h"
#include "engine/chat/chat_handles.h"
#include "engine/chat/clip_vote.h"

namespace kv {

bool wait_in_naps(std::chrono::milliseconds duration, const std::atomic<bool>& stop,
                  const std::function<void(std::chrono::milliseconds)>& nap,
                  const std::function<std::chrono::steady_clock::time_point()>& now) {
  auto clock = [&] { return now ? now() : std::chrono::steady_clock::now(); };
  auto deadline = clock() + duration;
  while (true) {
    if (stop.load(std::memory_order_relaxed)) return false;
    auto current = clock();
    if (current >= deadline) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - current);
    // The cast above truncates, so a rest below 1 ms becomes 0; raising it to 1 ms avoids a spin
    // of empty naps. With exact sleeps, 450 ms is spent as 200, 200 and 50.
    auto step = std::min(std::max(left, std::chrono::milliseconds(1)), kTwitchNap);
    if (nap)
      nap(step);
    else
      std::this_thread::sleep_for(step);
  }
}

namespace {

// Connects in non-blocking mode so that poll can limit the wait, then returns the socket in
// blocking mode with a receive time-out, as the read loop expects.
std::expected<UniqueFd, std::string> connect_to(const TwitchServer& server) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  auto port = fmt::format("{}", server.port);
  int rc = ::getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
  if (found == nullptr) return std::unexpected("no address for Twitch chat");
  // Only the first address is tried.
  UniqueFd sock(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
  if (sock.get() < 0) {
    int err = errno;
    ::freeaddrinfo(found);
    return std::unexpected(os_error_text(err));
  }
  rc = ::connect(sock.get(), found->ai_addr, found->ai_addrlen);
  // Saved before freeaddrinfo, which may change errno. The address list itself has to live until
  // connect has read ai_addr.
  int err = errno;
  ::freeaddrinfo(found);
  if (rc != 0 && err != EINPROGRESS) return std::unexpected(os_error_text(err));
  if (rc != 0) {
    pollfd p{sock.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kTwitchConnectTimeout).count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return std::unexpected(os_error_text(errno));
    if (ready == 0) return std::unexpected("connection timed out");
    // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
      return std::unexpected(os_error_text(errno));
    if (so_error != 0) return std::unexpected(os_error_text(so_error));
  }
  int flags = ::fcntl(sock.get(), F_GETFL);
  // On a non-blocking socket recv would return at once and the read loop would spin. Only
  // O_NONBLOCK is cleared; the other status flags stay.
  if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
  timeval tv{};
  tv.tv_sec = 0;
  // 500 ms becomes 500000 microseconds. tv_usec must stay below 1000000, so a time-out of a second
  // or more would need tv_sec as well.
  tv.tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(kTwitchReadTimeout).count());
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    return std::unexpected(os_error_text(errno));
  return sock;
}

std::expected<void, std::string> send_all(const UniqueFd& sock, std::string_view bytes) {
  if (!write_all(sock.get(), bytes)) return std::unexpected(os_error_text(errno));
  return {};
}

// One connection, from connecting to its end. Gives the reason it ended (a
// stop gives an empty reason); the reason is not reported anywhere.
std::expected<void, std::string> one_connection(const TwitchServer& server, const std::string& channel,
                                                const std::atomic<bool>& stop, std::atomic<bool>& chat_live,
                                                const TwitchReaderHooks& hooks) {
  auto sock = connect_to(server);
  if (!sock) return std::unexpected(sock.error());
  auto wall = hooks.wall_clock ? hooks.wall_clock() : std::chrono::system_clock::now();
  if (auto sent = send_all(*sock, twitch_login_text(twitch_nick_number(wall), channel)); !sent) return sent;

  IrcLineBuffer buffer;
  std::vector<std::string> lines;
  std::vector<char> chunk(kTwitchReadBuffer);
  while (!stop.load(std::memory_order_relaxed)) {
    ssize_t n = ::recv(sock->get(), chunk.data(), chunk.size(), 0);
    if (n < 0) {
      // Each time-out leads back to the loop's test, which is how a stop is noticed on a silent
      // channel.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;  // read time-out: keep the line
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return std::unexpected("Twitch chat closed the connection");
    // feed only appends, so lines left from the last read would be handled twice.
    lines.clear();
    auto status = buffer.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), lines);
    // Lines completed before a bad one are still handled, as if read one by one.
    for (const auto& raw : lines) {
      std::string_view line = trim_trailing_white_space(raw);
      switch (classify_twitch_line(line)) {
        case TwitchLineKind::Ping:
          if (auto sent = send_all(*sock, fmt::format("PONG {}\r\n", twitch_ping_payload(line))); !sent) return sent;
          break;
        case TwitchLineKind::NamesEnd:
          // Lets a quiet channel count as live without waiting for its first message.
          chat_live.store(true, std::memory_order_relaxed);
          break;
        case TwitchLineKind::Message:
          chat_live.store(true, std::memory_order_relaxed);
          // The dereference relies on classify_twitch_line giving Message only when this same
          // parse succeeded. The views in the message borrow from raw, so a hook must copy what it
          // wants to keep after it returns.
          if (hooks.on_message) hooks.on_message(*parse_chat_line(line));
          break;
        case TwitchLineKind::Other:
          break;
      }
    }
    if (status == IrcLineBuffer::Status::BadUtf8) return std::unexpected("invalid UTF-8 from Twitch chat");
    if (status == IrcLineBuffer::Status::TooLong) return std::unexpected("line too long from Twitch chat");
  }
  return {};
}

}  // namespace

void run_twitch_reader(const TwitchServer& server, const std::string& channel, const std::atomic<bool>& stop,
                       std::atomic<bool>& chat_live, const TwitchReaderHooks& hooks) {
  auto backoff = kTwitchFirstBackoff;
  while (!stop.load(std::memory_order_relaxed)) {
    try {
      (void)one_connection(server, channel, stop, chat_live, hooks);
    } catch (...) {
      // A failing hook ends this connection like any other failure.
    }
    // Done after a thrown hook as well as a normal end, so chat does not count as live during the
    // wait.
    chat_live.store(false, std::memory_order_relaxed);
    if (stop.load(std::memory_order_relaxed)) return;
    bool go_on = hooks.wait ? hooks.wait(backoff) : wait_in_naps(backoff, stop);
    if (!go_on) return;
    backoff = next_twitch_backoff(backoff);
  }
}

// The handles are taken by value, so the thread keeps its own references to the flags and the vote
// while it runs, and the hook can capture them by reference.
void twitch_chat_thread(std::string channel, ChatHandles handles, TwitchServer server) {
  try {
    TwitchReaderHooks hooks;
    hooks.on_message = [&handles](const TwitchChatMessage& message) {
      // The vote and the event are independent: "!clip jaja" registers a vote and also sends an
      // event with the hype flag set.
      if (is_clip_command(message.text)) register_clip_vote(*handles.vote, message.user, message.privileged);
      (void)send_analyser_event(handles.analyser_tx, ChatEvent{is_hype_message(message.text)});
    };
    run_twitch_reader(server, channel, *handles.stop, *handles.chat_live, hooks);
  } catch (...) {
    // Nothing to report: the session simply goes on without chat.
  }
  if (handles.chat_live) handles.chat_live->store(false, std::memory_order_relaxed);
}

}  // namespace kv
