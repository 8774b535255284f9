// The state-list update: the two passes of identifiers, the block each call gets, batches of
// at most 100, the update result and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/doubles/ras_list_doubles.h"
#include "tests/module/module_fixture.h"

namespace {

using test::Bytes;

struct E {
  u32 id;
  u16 state;
};

// An update request in the layout of a state-list query response; entries carry text and a
// byte 37 that the handler must not care about.
Bytes Update(const std::vector<E>& entries, u16 first_word = 0, u16 second_word = 0) {
  Bytes m = test::Message(1, 5, Bytes(12 + 44 * entries.size(), 0));
  test::Put16(m, 14, first_word);
  test::Put16(m, 16, second_word);
  test::Put16(m, 18, 0x7777);
  test::Put16(m, 20, static_cast<u16>(entries.size()));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::size_t at = 22 + 44 * k;
    test::PutText(m, at, "GROUP     : ITEM TEXT");
    m[at + 37] = 0x55;
    test::Put32(m, at + 38, entries[k].id);
    test::Put16(m, at + 42, entries[k].state);
  }
  return m;
}

u16 Status(const test::Reply& r) { return test::Get16(r.bytes, 4); }
u16 Block16(const doubles::RasCall& c, std::size_t at) {
  return test::Get16(Bytes(c.block.begin(), c.block.end()), at);
}
u32 Block32(const doubles::RasCall& c, std::size_t at) {
  return test::Get32(Bytes(c.block.begin(), c.block.end()), at);
}

// The identifiers a call carried, checking that the slots behind them are zero.
std::vector<u32> Ids(const doubles::RasCall& c) {
  const u16 count = Block16(c, 10);
  EXPECT_LE(count, 100);
  EXPECT_EQ(c.slots.size(), 100U);
  for (std::size_t k = count; k < c.slots.size(); ++k) EXPECT_EQ(c.slots[k], 0U) << "slot " << k;
  return std::vector<u32>(c.slots.begin(), c.slots.begin() + count);
}

class ListUpdateTest : public test::ModuleTest {
 protected:
  ListUpdateTest() { doubles::ResetRasList(); }
};

TEST_F(ListUpdateTest, NoEntriesCallNothing) {
  const test::Reply r = test::Direct(Update({}, 3, 4));
  ASSERT_TRUE(r.answered);
  ASSERT_EQ(r.bytes.size(), 12U);
  EXPECT_EQ(r.bytes[0], 1);
  EXPECT_EQ(r.bytes[1], 2);
  EXPECT_EQ(test::Get16(r.bytes, 6), 5);
  EXPECT_EQ(Status(r), 0);
  EXPECT_EQ(test::Get16(r.bytes, 10), 0) << "the update result";
  EXPECT_TRUE(doubles::RasCalls().empty());
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(ListUpdateTest, NonzeroStatesGoFirstZeroStatesSecondEachInRequestOrder) {
  struct Case {
    const char* what;
    std::vector<E> entries;
    std::vector<std::vector<u32>> passes;  // identifiers of the first call and the second
    std::vector<u8> selectors;
  };
  const std::vector<Case> cases = {
      {"all nonzero: one call", {{30, 1}, {10, 2}, {20, 1}}, {{30, 10, 20}}, {1}},
      {"any nonzero state, however large, goes first",
       {{1, 0xFFFF}, {2, 0x8000}, {3, 0x0100}},
       {{1, 2, 3}},
       {1}},
      {"all zero: one call", {{5, 0}, {4, 0}}, {{5, 4}}, {0}},
      {"mixed: two calls", {{1, 0}, {2, 1}, {3, 0}, {4, 7}, {5, 0}}, {{2, 4}, {1, 3, 5}}, {1, 0}},
  };
  for (const Case& c : cases) {
    doubles::ResetRasList();
    const test::Reply r = test::Direct(Update(c.entries, 0x0102, 0x0304));
    ASSERT_TRUE(r.answered) << c.what;
    EXPECT_EQ(Status(r), 0) << c.what;
    const auto calls = doubles::RasCalls();
    ASSERT_EQ(calls.size(), c.passes.size()) << c.what;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const doubles::RasCall& call = calls[k];
      EXPECT_EQ(call.code, 0x48) << c.what;
      EXPECT_EQ(call.block[8], c.selectors[k]) << c.what << ", call " << k;
      EXPECT_EQ(call.block[9], 1) << c.what << ": a list word is nonzero";
      EXPECT_EQ(Block16(call, 16), 0x0304) << c.what << ": the second list word at 16";
      EXPECT_EQ(Block16(call, 18), 0x0102) << c.what << ": the first list word at 18";
      EXPECT_EQ(Block32(call, 12), Block32(calls[0], 12)) << c.what << ": one identifier array";
      EXPECT_EQ(Ids(call), c.passes[k]) << c.what << ", call " << k;
      EXPECT_EQ(Block16(call, 2), 0) << c.what;
      EXPECT_EQ(Block16(call, 20), 0) << c.what;
      for (std::size_t b = 22; b < 38; ++b) EXPECT_EQ(call.block[b], 0) << c.what << ", byte " << b;
    }
  }
}

TEST_F(ListUpdateTest, ByteNineTellsWhetherAListWordIsGiven) {
  struct Case {
    u16 first, second;
    u8 expected;
  };
  for (const Case c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0, 1, 1}, Case{0xFFFF, 0xFFFF, 1}}) {
    doubles::ResetRasList();
    test::Direct(Update({{1, 1}, {2, 0}}, c.first, c.second));
    const auto calls = doubles::RasCalls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].block[9], c.expected) << c.first << " " << c.second;
    EXPECT_EQ(calls[1].block[9], c.expected) << c.first << " " << c.second;
  }
}

// The block is zeroed once: the second call finds what the first call left in the fields it
// does not set again.
TEST_F(ListUpdateTest, TheSecondPassKeepsWhatTheFirstCallLeft) {
  doubles::RasState().results = {0x0011, 0x0022};
  doubles::RasState().on_call = [](u8* block) {
    if (block[8] != 1) return;
    block[9] = 0xAB;
    block[4] = 0x99;
    block[30] = 0x42;
  };
  const test::Reply r = test::Direct(Update({{1, 1}, {2, 0}}, 1, 0));
  const auto calls = doubles::RasCalls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(static_cast<u8>(calls[1].block[9]), 0xAB)
      << "byte 9 is set once, before the first pass";
  EXPECT_EQ(static_cast<u8>(calls[1].block[4]), 0x99);
  EXPECT_EQ(calls[1].block[30], 0x42);
  EXPECT_EQ(Block16(calls[1], 20), 0x0011) << "the first call's result";
  EXPECT_EQ(test::Get16(r.bytes, 10), 0x0022) << "the result after both passes";
}

TEST_F(ListUpdateTest, TheResultIsWhatTheLastCallLeft) {
  struct Case {
    const char* what;
    std::vector<E> entries;
    u16 result;
  };
  const std::vector<Case> cases = {
      {"only the first pass calls", {{1, 1}, {2, 1}}, 0x0033},
      {"only the second pass calls", {{1, 0}}, 0x0033},
      {"both passes call", {{1, 1}, {2, 0}}, 0x0044},
  };
  for (const Case& c : cases) {
    doubles::ResetRasList();
    doubles::RasState().results = {0x0033, 0x0044};
    const test::Reply r = test::Direct(Update(c.entries));
    EXPECT_EQ(test::Get16(r.bytes, 10), c.result) << c.what;
  }
}

TEST_F(ListUpdateTest, AFailedCallEndsTheUpdate) {
  struct Case {
    const char* what;
    std::vector<u16> rcs;
    u16 status;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"first pass fails: no second pass", {0x12F0}, 3, 1},
      {"second pass fails", {0, 0x0200}, 4, 2},
      {"an undocumented code", {0x7777}, 1, 1},
  };
  for (const Case& c : cases) {
    doubles::Reset();
    doubles::ResetRasList();
    doubles::RasState().rcs = c.rcs;
    doubles::RasState().detail = 0x00ABCDEF;
    doubles::RasState().results = {0x0055};
    const test::Reply r = test::Direct(Update({{1, 1}, {2, 0}}));
    ASSERT_TRUE(r.answered) << c.what;
    ASSERT_EQ(r.bytes.size(), 12U) << c.what;
    EXPECT_EQ(Status(r), c.status) << c.what;
    EXPECT_EQ(test::Get16(r.bytes, 10), 0) << c.what << ": the result is not written";
    EXPECT_EQ(doubles::RasCalls().size(), c.calls) << c.what;
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U) << c.what;
    EXPECT_EQ(log[0].kind, 2U);
    EXPECT_EQ(log[0].reason, 0x1DU);
    EXPECT_EQ(log[0].code, c.rcs.back());
    EXPECT_EQ(log[0].extra, 0x00ABCDEFU);
    EXPECT_TRUE(log[0].data.empty());
  }
}

// A pass of more identifiers than the array holds is sent in batches of 100, in request
// order, the whole first pass before the second.
TEST_F(ListUpdateTest, LongPassesGoInBatchesOfAHundred) {
  struct Case {
    const char* what;
    u32 on, off;
    std::vector<std::size_t> batches;  // identifiers per call
    std::vector<u8> selectors;
  };
  const std::vector<Case> cases = {
      {"exactly 100 of each", 100, 100, {100, 100}, {1, 0}},
      {"250 nonzero and 30 zero", 250, 30, {100, 100, 50, 30}, {1, 1, 1, 0}},
      {"101 zero", 0, 101, {100, 1}, {0, 0}},
  };
  for (const Case& c : cases) {
    doubles::ResetRasList();
    std::vector<E> entries;
    std::vector<u32> on_ids, off_ids;
    for (u32 k = 0; k < c.on + c.off; ++k) {
      // Zero states spread among the others: every third entry while both kinds are left.
      const bool on = on_ids.size() == c.on ? false : off_ids.size() == c.off ? true : k % 3 != 2;
      const u32 id = 0x1000 + k;
      entries.push_back({id, static_cast<u16>(on ? 1 + k : 0)});
      (on ? on_ids : off_ids).push_back(id);
    }
    ASSERT_EQ(on_ids.size(), c.on) << c.what;
    const test::Reply r = test::Direct(Update(entries, 1, 2));
    EXPECT_EQ(Status(r), 0) << c.what;
    const auto calls = doubles::RasCalls();
    ASSERT_EQ(calls.size(), c.batches.size()) << c.what;
    std::vector<u32> seen_on, seen_off;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const std::vector<u32> ids = Ids(calls[k]);
      EXPECT_EQ(ids.size(), c.batches[k]) << c.what << ", call " << k;
      EXPECT_EQ(calls[k].block[8], c.selectors[k]) << c.what << ", call " << k;
      EXPECT_EQ(Block16(calls[k], 16), 2) << c.what;
      EXPECT_EQ(Block16(calls[k], 18), 1) << c.what;
      std::vector<u32>& seen = calls[k].block[8] == 1 ? seen_on : seen_off;
      seen.insert(seen.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(seen_on, on_ids) << c.what;
    EXPECT_EQ(seen_off, off_ids) << c.what;
  }
}

TEST_F(ListUpdateTest, AFailureInsideAPassStopsItsBatches) {
  doubles::RasState().rcs = {0, 0x11F0};
  std::vector<E> entries;
  for (u32 k = 0; k < 250; ++k) entries.push_back({k, 1});
  entries.push_back({999, 0});
  const test::Reply r = test::Direct(Update(entries));
  EXPECT_EQ(Status(r), 5);
  EXPECT_EQ(doubles::RasCalls().size(), 2U) << "no third batch and no second pass";
  EXPECT_EQ(doubles::Log().size(), 1U);
}

// Entries the count claims but the message does not hold read as zeros: identifier 0 with
// state 0, in the second pass.
TEST_F(ListUpdateTest, EntriesPastTheEndReadAsZeros) {
  Bytes m = Update({{0x11, 1}, {0x22, 0}, {0x33, 2}});
  test::Put16(m, 20, 5);
  m.resize(22 + 44 * 2 + 40);  // the third entry ends inside its identifier
  test::Put16(m, 8, static_cast<u16>(m.size()));
  const test::Reply r = test::Direct(m);
  EXPECT_EQ(Status(r), 0);
  const auto calls = doubles::RasCalls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(Ids(calls[0]), (std::vector<u32>{0x11}));
  EXPECT_EQ(Ids(calls[1]), (std::vector<u32>{0x22, 0x33, 0, 0}))
      << "the cut entry keeps the bytes that arrived and has state 0";
}

TEST_F(ListUpdateTest, AFailedAllocationGivesNoResponse) {
  doubles::S().alloc_fail_at = 1;
  EXPECT_FALSE(test::Direct(Update({{1, 1}})).answered);
  EXPECT_TRUE(doubles::RasCalls().empty());
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].kind, 2U);
  EXPECT_EQ(log[0].reason, 2U);
}

}  // namespace
