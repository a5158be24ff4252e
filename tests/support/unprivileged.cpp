/*
 * Runs a test body without root's rights and hands its text back. For root, the listed folders
 * change owner, then a forked child becomes nobody, runs the body and sends the text through a
 * pipe. Any other user's call runs the body directly in this process.
 */
#include "support/unprivileged.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

namespace {

void give_to(const std::filesystem::path& root, uid_t uid, gid_t gid) {
  // lchown changes a link itself, so the file it points to keeps its owner.
  if (::lchown(root.c_str(), uid, gid) != 0) throw std::runtime_error("cannot give away " + root.string());
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(root))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (::lchown(entry.path().c_str(), uid, gid) != 0) throw std::runtime_error("cannot give away " + root.string());
}

}  // namespace

std::string as_unprivileged_user(const std::function<std::string()>& body,
                                 const std::vector<std::filesystem::path>& reachable) {
  if (::geteuid() != 0) return body();
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) throw std::runtime_error("there is no user nobody");
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  for (const auto& folder : reachable) give_to(folder, uid, gid);

  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(answer[0]);
    // Groups and gid go before setuid, which takes away the right to change them. Getting root
    // back must fail, or the child exits with 2.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::setuid(0) == 0) ::_exit(2);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      // The exception's text becomes the answer, so the parent returns it like a normal result.
      text = std::string("exception: ") + e.what();
    }
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = ::write(answer[1], text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(3);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[4096];
  // Reading comes before waitpid: a child with more text than the pipe holds would block in write
  // and never exit.
  for (;;) {
    const ssize_t n = ::read(answer[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(answer[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the unprivileged child failed to run its part");
  return text;
}

}  // namespace kv::test
