/*
 * Table-driven checks of two chat text classifiers and of a vote count that turns separate clip
 * requests into one trigger. The classifiers take a text and answer yes or no. Most vote tests
 * pass made-up instants to clip_vote, so the twenty-second limits are tried without waiting, and
 * the last one uses the real clock. A trigger, once set, stays in the ClipVote until
 * take_clip_trigger reads and clears it.
 */
#include <gtest/gtest.h>

#include "engine/chat/chat_classify.h"
#include "engine/chat/clip_vote.h"

namespace kv {
namespace {

TEST(ChatClassify, ClipCommandIsTheWholeFirstWord) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  const Case cases[] = {
      {"!clip", true},
      {"!CLIP please", true},
      {"  !clipea", true},
      {"\xE3\x80\x80!clipit\tnow", true},  // ideographic space counts as white space
      {"!clipalo", true},
      {"!clip\xC3\xA9lo", true},
      {"!CLIP\xC3\x89LO", true},  // capital E with acute lower-cased too
      {"!clip!", false},
      {"!clip2", false},
      {"please !clip", false},
      {"clip", false},
      {"", false},
      {" \t\n ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_clip_command(c.text), c.expected) << c.text;
}

TEST(ChatClassify, HypeIsLaughterAnywhereOrAWholeHypeWord) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  const Case cases[] = {
      {"JAJAJA", true},
      {"jsjsjs", true},
      {"muy bueno jajaja", true},
      {"que golazo!!!", true},
      {"xd", true},
      {"xdd", true},
      {"XDDD", true},
      {"f", true},
      {"w", true},
      {"gg wp", true},
      {"+1", true},
      {"o7", true},
      {"lol.", true},
      {"KEKW", true},
      {"!clip", true},
      {"!clipit", true},
      {"omg,wtf", true},
      {"hola", false},
      {"xdxd", false},
      {"lolol", false},
      {"wow", false},
      {"\xC2\xA1\xC2\xA1\xC2\xA1", false},  // three inverted exclamation marks
      {"!clipea", false},
      {"ff", false},
      {"", false},
      {"1+1", false},
      {"\xC3\xA9lol", false},  // an accented letter belongs to the word
  };
  for (const auto& c : cases) EXPECT_EQ(is_hype_message(c.text), c.expected) << c.text;
}

using Clock = ClipVote::Clock;
// Counts from the clock's epoch, so votes can sit exactly 19900 or 20000 ms apart and no test has
// to sleep.
Clock::time_point at_ms(long ms) { return Clock::time_point{} + std::chrono::milliseconds(ms); }

TEST(ClipVote, ThreeDifferentVotersWithinTwentySecondsFire) {
  struct Vote {
    std::string user;
    long ms;
  };
  struct Case {
    std::string_view what;
    std::vector<Vote> votes;
    bool fires;
    // Firing empties the voter list, so this is 0 wherever `fires` is true.
    std::size_t voters_after;
  };
  // In the last case ana's vote moves from 0 to 15000. When cy votes at 25000, bo's vote is 24000
  // ms old and drops out, which leaves two voters and no trigger.
  const Case cases[] = {
      {"three users", {{"ana", 0}, {"bo", 5000}, {"cy", 19900}}, true, 0},
      {"the same user three times", {{"ana", 0}, {"ana", 1000}, {"ana", 2000}}, false, 1},
      {"first vote exactly 20 s old", {{"ana", 0}, {"bo", 5000}, {"cy", 20000}}, false, 2},
      {"case matters", {{"ana", 0}, {"Ana", 1000}, {"ANA", 2000}}, true, 0},
      {"a repeated vote takes its new instant", {{"ana", 0}, {"bo", 1000}, {"ana", 15000}, {"cy", 25000}}, false, 2},
  };
  for (const auto& c : cases) {
    // A new object for each case, since a vote that fired would make the next case's votes be
    // ignored.
    ClipVote vote;
    for (const auto& v : c.votes) clip_vote(vote, v.user, false, at_ms(v.ms));
    EXPECT_EQ(vote.triggered, c.fires) << c.what;
    EXPECT_EQ(vote.voters.size(), c.voters_after) << c.what;
  }
}

TEST(ClipVote, OnePrivilegedVoteFiresAtOnce) {
  ClipVote vote;
  clip_vote(vote, "streamer", true, at_ms(1000));
  EXPECT_TRUE(vote.triggered);
  EXPECT_TRUE(vote.voters.empty());
  EXPECT_EQ(vote.last_trigger, at_ms(1000));
}

TEST(ClipVote, VotesAreIgnoredForTwentySecondsAfterFiring) {
  ClipVote vote;
  clip_vote(vote, "mod", true, at_ms(0));
  ASSERT_TRUE(take_clip_trigger(vote));
  // Taking the trigger clears it, so one firing is reported once.
  EXPECT_FALSE(take_clip_trigger(vote));

  clip_vote(vote, "mod", true, at_ms(19900));  // dropped without a trace
  EXPECT_FALSE(vote.triggered);
  EXPECT_TRUE(vote.voters.empty());
  EXPECT_EQ(vote.last_trigger, at_ms(0));

  clip_vote(vote, "ana", false, at_ms(20000));  // the first of a new window
  ASSERT_EQ(vote.voters.size(), 1u);
  clip_vote(vote, "bo", false, at_ms(21000));
  EXPECT_FALSE(vote.triggered);
  clip_vote(vote, "cy", false, at_ms(22000));
  EXPECT_TRUE(vote.triggered);
  EXPECT_EQ(vote.last_trigger, at_ms(22000));
}

TEST(ClipVote, RegisterTakesTheLockAndTheClock) {
  ClipVote vote;
  register_clip_vote(vote, "ana", false);
  register_clip_vote(vote, "bo", false);
  // Taking too early answers false but keeps the two votes already collected, so cy's vote still
  // completes the three.
  EXPECT_FALSE(take_clip_trigger(vote));
  register_clip_vote(vote, "cy", false);
  EXPECT_TRUE(take_clip_trigger(vote));
}

}  // namespace
}  // namespace kv
