#include <gtest/gtest.h>

#include "rassrd/core/trace.h"
#include "rassrd/platform/memory.h"
#include "tests/doubles/suite_doubles.h"

namespace {

TEST(TraceGate, CallsTheServiceOnlyWhenEveryBitIsSet) {
  const char* data = TiledText("abc");
  struct Case {
    u32 mask;
    bool traced;
  };
  for (const Case c : {Case{0, false}, Case{0x01000000, false}, Case{0x00000400, false},
                       Case{0x01000400, true}, Case{0xFFFFFFFF, true}}) {
    doubles::Reset(c.mask);
    RegisterTrace();
    TraceIfOn(data, 3, "Calling SRD", 0x0B0A0001);
    const auto traces = doubles::Traces();
    ASSERT_EQ(traces.size(), c.traced ? 1U : 0U) << std::hex << c.mask;
    if (c.traced) {
      EXPECT_EQ(traces[0].mask, 0x01000400U);
      EXPECT_EQ(traces[0].data, "abc");
      EXPECT_EQ(traces[0].text, "Calling SRD");
      EXPECT_EQ(traces[0].location, 0x0B0A0001U);
    }
  }
}

TEST(TraceGate, FollowsTheMaskWhileRunning) {
  doubles::Reset(0);
  RegisterTrace();
  TraceIfOn(nullptr, 0, "x", 1);
  *doubles::S().trace_mask = 0x01000400;
  TraceIfOn(nullptr, 0, "y", 2);
  ASSERT_EQ(doubles::Traces().size(), 1U);
  EXPECT_EQ(doubles::Traces()[0].text, "y");
}

}  // namespace
