/*
 * Checks that a Reply calls its callback exactly once, whichever way its life ends. The first
 * answer wins, destruction without an answer sends an error, and a move passes the duty on. Each
 * test collects the calls in a vector and looks at them once the Reply is done.
 */
#include "desktop/commands/reply.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

struct Answer {
  bool ok;
  std::string body;
};

// The callback keeps a reference, so the vector must be declared before the Reply and outlive it.
Reply recording(std::vector<Answer>& answers) {
  return Reply([&answers](bool ok, std::string body) { answers.push_back({ok, std::move(body)}); });
}

TEST(Reply, IsAnsweredExactlyOnce) {
  std::vector<Answer> answers;
  {
    Reply reply = recording(answers);
    reply.resolve("null");
    reply.reject("late");
    reply.resolve("1");
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].body, "null");
}

TEST(Reply, ABodyThatThrowsStillAnswers) {
  std::vector<Answer> answers;
  try {
    Reply reply = recording(answers);
    // Unwinding destroys the unanswered reply, and that sends the error.
    throw std::runtime_error("boom");
  } catch (const std::exception&) {
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_NE(answers[0].body.find("internal error"), std::string::npos);
}

TEST(Reply, MovingHandsTheDutyOver) {
  std::vector<Answer> answers;
  Reply later;
  {
    Reply first = recording(answers);
    later = std::move(first);
  }
  // The moved-from Reply has been destroyed by now and must have stayed silent.
  EXPECT_TRUE(answers.empty());
  later.reject("Ese stream ya no existe");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "Ese stream ya no existe");
}

}  // namespace
}  // namespace kv
