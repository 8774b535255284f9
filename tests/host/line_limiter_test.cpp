// The rate limit of the host's lines about refused and closed requesters: a burst, then one
// line per interval, and every line held back counted once.
#include "emu/host/line_limiter.h"

#include <gtest/gtest.h>

namespace {

using emu::host::LineLimiter;
using namespace std::chrono_literals;

TEST(LineLimiterTest, ABurstThenOneAnIntervalAndTheRestCounted) {
  LineLimiter limit("test lines", 3, 1s);
  const LineLimiter::Clock::time_point t0{};
  const auto t = t0 + 100s;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Admit(t)) << i;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limit.Admit(t + 10ms * i)) << i;
  EXPECT_TRUE(limit.HasLeftOut());
  EXPECT_FALSE(limit.Admit(t + 999ms));
  EXPECT_TRUE(limit.Admit(t + 1s)) << "one earned after an interval";
  EXPECT_FALSE(limit.Admit(t + 1s));
  EXPECT_EQ(limit.TakeLeftOut(), 7u);
  EXPECT_EQ(limit.TakeLeftOut(), 0u) << "each counted once";
  EXPECT_FALSE(limit.HasLeftOut());
  // Long quiet fills the burst again, never beyond it.
  const auto later = t + 1h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Admit(later)) << i;
  EXPECT_FALSE(limit.Admit(later));
  // Intervals earned while lines were refused are not lost to the refusals.
  EXPECT_TRUE(limit.Admit(later + 2500ms));
  EXPECT_TRUE(limit.Admit(later + 2500ms));
  EXPECT_FALSE(limit.Admit(later + 2500ms));
  EXPECT_TRUE(limit.Admit(later + 3s));
}

}  // namespace
