// The token cache's account tags and generations: an answer for one account
// never serves another, and a renewal that began before an emptying stores
// nothing.
#include <gtest/gtest.h>

#include "desktop/app_state.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(TokenCacheTags, ATokenServesOnlyItsOwnAccount) {
  TokenCache cache;
  const auto t0 = TokenCache::Clock::now();
  ASSERT_TRUE(cache.store_for("tiktok@0a1b2c3d4e5f", cache.generation(), "A", 3600s, t0));
  EXPECT_EQ(cache.get_for("tiktok@0a1b2c3d4e5f", t0), "A");
  EXPECT_EQ(cache.get_for("tiktok", t0), std::nullopt);
  EXPECT_EQ(cache.get_for("tiktok@0a1b2c3d4e5f", t0 + 3540s), std::nullopt);  // the store rule still holds
}

TEST(TokenCacheTags, ARenewalThatOverlapsAnEmptyingStoresNothing) {
  TokenCache cache;
  const std::uint64_t before = cache.generation();
  cache.clear();  // a disconnect or a profile switch while the renewal ran
  EXPECT_FALSE(cache.store_for("youtube", before, "old", 3600s));
  EXPECT_EQ(cache.get_for("youtube"), std::nullopt);
  EXPECT_TRUE(cache.store_for("youtube", cache.generation(), "new", 3600s));
  EXPECT_EQ(cache.get_for("youtube"), "new");
}

}  // namespace
}  // namespace kv
