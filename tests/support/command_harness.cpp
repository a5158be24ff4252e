/*
 * Turns a command's callback answer into a plain return value: the reply fills a shared record,
 * and the caller sleeps on it until an answer or the time-out.
 */
#include "support/command_harness.h"

#include <condition_variable>
#include <mutex>

#include "desktop/commands/dispatch.h"
#include "desktop/core/paths.h"

namespace kv::test {

namespace {

struct Answers {
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
  bool ok = false;
  std::string body;
};

}  // namespace

CommandOutcome invoke_command(AppState& state, AppHandle& app, std::string_view name, std::string args_json,
                              bool bytes_payload, std::chrono::milliseconds timeout) {
  // Owned jointly with the callback, so a reply that comes after the time-out still finds its
  // record.
  auto answers = std::make_shared<Answers>();
  Reply reply([answers](bool ok, std::string body) {
    std::lock_guard lock(answers->mutex);
    // The first answer is kept; a later one only raises the count, which lets a test notice
    // duplicates.
    if (answers->count++ == 0) {
      answers->ok = ok;
      answers->body = std::move(body);
    }
    answers->arrived.notify_all();
  });
  CommandOutcome outcome;
  outcome.known =
      dispatch_command(state, app, name, CommandArgs{std::move(args_json), bytes_payload}, std::move(reply));
  std::unique_lock lock(answers->mutex);
  // The condition is checked before sleeping, so an answer given during dispatch_command returns
  // at once.
  answers->arrived.wait_for(lock, timeout, [&] { return answers->count > 0; });
  outcome.answered = answers->count > 0;
  outcome.ok = answers->ok;
  outcome.body = answers->body;
  outcome.answers = answers->count;
  return outcome;
}

std::unique_ptr<AppState> make_test_state() { return std::make_unique<AppState>(Settings{}, default_clips_dir()); }

}  // namespace kv::test
