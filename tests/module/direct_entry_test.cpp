/*
 * Sends single messages through test::Direct and checks the Reply: whether one came, whether it
 * echoes the request's correlation and states its own size, and whether the bytes past it stayed
 * as they were.
 */
#include <gtest/gtest.h>

#include "tests/module/module_fixture.h"

namespace {

using test::Bytes;

class DirectEntryTest : public test::ModuleTest {};

TEST_F(DirectEntryTest, CopiesExactlyTheResponseWithTheRequestsCorrelation) {
  for (u16 correlation : {u16{0}, u16{1}, u16{0xBEEF}, u16{0xFFFF}}) {
    const test::Reply r = test::Direct(test::Message(5, 1, {}, correlation));
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(test::Get16(r.bytes, 2), correlation);
    // The word at offset 8 counts the whole response, header included, so it must equal the size
    // copied out.
    EXPECT_EQ(r.bytes.size(), test::Get16(r.bytes, 8));
    EXPECT_TRUE(r.beyond_untouched) << "nothing past the response's length";
  }
}

TEST_F(DirectEntryTest, CopiesNothingWithoutAResponse) {
  const std::vector<Bytes> silent = {
      {5, 2, 0, 0, 0, 0, 1, 0, 10, 0},  // class 2: a response fed back in
      test::Message(5, 3),              // no function 3
      test::Message(5, 0xFFFF),
      {},  // nothing behind the prefix
  };
  for (const Bytes& m : silent) {
    const test::Reply r = test::Direct(m);
    EXPECT_FALSE(r.answered);
    EXPECT_TRUE(r.beyond_untouched);
  }
}

TEST_F(DirectEntryTest, RegistersTheTraceComponentAtEveryRequest) {
  test::Direct(test::Message(5, 1));
  test::Direct(test::Message(5, 3));
  // The second request gets no response, yet it counts too.
  EXPECT_EQ(doubles::S().init_trace_calls, 2U);
}

}  // namespace
