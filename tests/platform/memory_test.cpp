#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emu/os/fixed_text.h"
#include "emu/os/kept_blocks.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"

namespace {

std::uintptr_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(FarPointer, RoundTripsPrivateAndSharedAddresses) {
  void* block = emu::PrivateAlloc(100);
  ASSERT_NE(block, nullptr);
  const FarPtr far = FlatToFar(block);
  EXPECT_EQ(far & 0x70000, 0x70000U) << "selector carries the tiled marker bits";
  EXPECT_EQ(FarToFlat(far), block);
  auto* inner = static_cast<unsigned char*>(block) + 37;
  EXPECT_EQ(FarToFlat(FlatToFar(inner)), inner);
  const auto* shared_start = reinterpret_cast<void*>(emu::kSharedBase + 0x12345);
  EXPECT_EQ(FarToFlat(FlatToFar(shared_start)), shared_start);
  EXPECT_EQ(FlatToFar(nullptr), 0U);
  EXPECT_EQ(FarToFlat(0), nullptr);
  emu::PrivateFree(block);
}

TEST(FarPointer, SelectorIsTheTileNumberShiftedByThree) {
  const auto* p = reinterpret_cast<void*>(emu::kPrivateBase + 3 * emu::kTile + 0x10);
  EXPECT_EQ(FlatToFar(p), ((((emu::kPrivateBase >> 16) + 3) << 3 | 7) << 16 | 0x10));
}

TEST(PrivateArea, BlocksAreZeroedAndNeverCrossATile) {
  std::vector<void*> blocks;
  for (std::size_t size :
       {1U, 15U, 16U, 17U, 100U, 154U, 695U, 1024U, 2560U, 31232U, 31246U, 61440U, 65536U}) {
    for (int i = 0; i < 40; ++i) {
      auto* b = static_cast<unsigned char*>(emu::PrivateAlloc(size));
      ASSERT_NE(b, nullptr) << size;
      EXPECT_EQ(Addr(b) / emu::kTile, (Addr(b) + size - 1) / emu::kTile) << size;
      for (std::size_t j = 0; j < size; ++j) ASSERT_EQ(b[j], 0) << "size " << size;
      b[0] = 0xAA;
      b[size - 1] = 0x55;
      blocks.push_back(b);
    }
  }
  std::set<void*> distinct(blocks.begin(), blocks.end());
  EXPECT_EQ(distinct.size(), blocks.size());
  for (void* b : blocks) emu::PrivateFree(b);
}

TEST(PrivateArea, CountsOutstandingBlocksAndReusesFreedOnes) {
  const std::size_t before = emu::PrivateOutstanding();
  void* a = emu::PrivateAlloc(200);
  void* b = emu::PrivateAlloc(200);
  EXPECT_EQ(emu::PrivateOutstanding(), before + 2);
  EXPECT_TRUE(emu::PrivateIsBlock(a));
  EXPECT_FALSE(emu::PrivateIsBlock(static_cast<char*>(a) + 8));
  emu::PrivateFree(a);
  EXPECT_FALSE(emu::PrivateIsBlock(a));
  static_cast<unsigned char*>(b)[0] = 7;
  emu::PrivateFree(b);
  EXPECT_EQ(emu::PrivateOutstanding(), before);
  auto* again = static_cast<unsigned char*>(emu::PrivateAlloc(200));
  EXPECT_EQ(again[0], 0) << "a reused block comes back zeroed";
  emu::PrivateFree(again);
}

// Blocks of one size fill the whole area and are freed: the tiles they had serve blocks of
// another size, and come back to the first.
TEST(PrivateArea, TilesFreedByOneBlockSizeServeAnother) {
  auto fill = [](std::size_t size) {
    std::vector<void*> blocks;
    while (void* p = emu::PrivateAlloc(size)) blocks.push_back(p);
    return blocks;
  };
  auto free_all = [](const std::vector<void*>& blocks) {
    for (void* p : blocks) emu::PrivateFree(p);
  };
  constexpr std::size_t kSmall = 100;   // 128-byte blocks, 512 a tile
  constexpr std::size_t kLarge = 5014;  // 8 KiB blocks, 8 a tile
  const std::vector<void*> small = fill(kSmall);
  const std::size_t small_tiles = small.size() / 512;
  ASSERT_GT(small_tiles, emu::kPrivateSize / emu::kTile / 2) << "most of the area was free";
  free_all(small);
  const std::vector<void*> large = fill(kLarge);
  EXPECT_GE(large.size() / 8, small_tiles) << "every tile the small blocks had serves large ones";
  free_all(large);
  const std::vector<void*> whole = fill(emu::kTile);
  EXPECT_GE(whole.size(), small_tiles);
  free_all(whole);
  const std::vector<void*> again = fill(kSmall);
  EXPECT_GE(again.size(), small.size());
  free_all(again);
}

// Threads allocate and free blocks of one class at once, more than a tile holds between them,
// so that tiles also leave the class and come back: a block handed to two threads at once
// shows as the other's bytes in it, a free list broken by two at once as a crash or a block
// counted twice.
TEST(PrivateArea, ThreadsAtOnceGetBlocksOfTheirOwn) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  constexpr std::size_t kHeld = 40;
  constexpr std::size_t kSize = 200;
  const std::size_t before = emu::PrivateOutstanding();
  std::atomic<int> overwritten{0};
  std::vector<std::thread> threads;
  for (int id = 1; id <= kThreads; ++id) {
    threads.emplace_back([id, &overwritten] {
      std::vector<unsigned char*> held;
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < kHeld; ++i) {
          auto* b = static_cast<unsigned char*>(emu::PrivateAlloc(kSize));
          if (b == nullptr) break;
          std::memset(b, id, kSize);
          held.push_back(b);
        }
        for (unsigned char* b : held) {
          for (std::size_t j = 0; j < kSize; ++j) {
            if (b[j] != id) {
              overwritten.fetch_add(1);
              break;
            }
          }
          emu::PrivateFree(b);
        }
        held.clear();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overwritten.load(), 0) << "a block was handed to two threads at once";
  EXPECT_EQ(emu::PrivateOutstanding(), before);
}

// A thread keeps the block it freed last for its next allocation of that size; such a block
// is in nobody's use: it is not counted, not listed with its note, not freed a second time,
// and goes back to its tile when the thread ends.
TEST(PrivateArea, AKeptBlockIsInNobodysUseAndGoesBackWithItsThread) {
  const std::size_t outstanding = emu::PrivateOutstanding();
  const std::size_t kept = emu::KeptCount();
  std::thread([&] {
    void* noted = emu::PrivateAllocNoted(154, 0x4242);
    ASSERT_NE(noted, nullptr);
    static_cast<unsigned char*>(noted)[9] = 1;
    EXPECT_TRUE(emu::PrivateFreeNoted(noted));
    EXPECT_EQ(emu::KeptCount(), kept + 1) << "the freed block is kept by its thread";
    EXPECT_EQ(emu::PrivateOutstanding(), outstanding);
    EXPECT_FALSE(emu::PrivateIsBlock(noted));
    EXPECT_FALSE(emu::PrivateFreeNoted(noted)) << "a second free is refused";
    for (const emu::NotedBlock& b : emu::PrivateNotedBlocks()) EXPECT_NE(b.address, noted);
    auto* again = static_cast<unsigned char*>(emu::PrivateAllocNoted(154, 0x4343));
    EXPECT_EQ(again, noted) << "the thread's next block of the size is the kept one";
    for (std::size_t i = 0; i < 154; ++i) ASSERT_EQ(again[i], 0) << i;
    EXPECT_EQ(emu::PrivateOutstanding(), outstanding + 1);
    emu::PrivateFree(again);
  }).join();
  EXPECT_EQ(emu::KeptCount(), kept) << "a thread's kept blocks go back when it ends";
  EXPECT_EQ(emu::PrivateOutstanding(), outstanding);
}

TEST(PrivateArea, RefusesSizesOutsideOneTile) {
  EXPECT_EQ(emu::PrivateAlloc(0), nullptr);
  EXPECT_EQ(emu::PrivateAlloc(emu::kTile + 1), nullptr);
  void* p = &p;
  EXPECT_EQ(OsAllocMem(&p, 0), kErrorInvalidParameter);
  EXPECT_EQ(p, nullptr);
}

TEST(OsMemory, AllocatesAndFreesPrivateMemory) {
  void* p = nullptr;
  ASSERT_EQ(OsAllocMem(&p, 2560), kNoError);
  EXPECT_TRUE(emu::InPrivateArea(p, 2560));
  EXPECT_EQ(OsFreeMem(p), kNoError);
  EXPECT_EQ(OsFreeMem(p), kErrorInvalidAccess) << "a second free is refused, not a crash";
  int local = 0;
  EXPECT_EQ(OsFreeMem(&local), kErrorInvalidAccess);
}

TEST(Scratch, StacksZeroedBlocksAndReleasesToAMark) {
  const u32 mark = ScratchMark();
  auto* a = static_cast<unsigned char*>(ScratchAlloc(648));
  auto* b = static_cast<unsigned char*>(ScratchAlloc(16));
  EXPECT_TRUE(emu::InPrivateArea(a, 648));
  EXPECT_EQ(Addr(a) % 16, 0U);
  EXPECT_GE(b, a + 648);
  a[0] = 1;
  ScratchRelease(mark);
  auto* again = static_cast<unsigned char*>(ScratchAlloc(648));
  EXPECT_EQ(again, a);
  EXPECT_EQ(again[0], 0);
  ScratchRelease(mark);
}

TEST(TiledTextTest, IsATiledCopyMadeOnce) {
  const char* t = TiledText("\\WKS\\RAS");
  EXPECT_STREQ(t, "\\WKS\\RAS");
  EXPECT_TRUE(emu::InPrivateArea(t));
  EXPECT_EQ(TiledText("\\WKS\\RAS"), t);
}

// Texts in loaded code's read-only segments are known by their address; any other is
// compared again, so a buffer that now holds another text gets that text's copy.
TEST(TiledTextTest, OnlyAReadOnlyTextIsKnownByItsAddressAlone) {
  static char writable[] = "\\WKS\\ONE";
  char on_stack[] = "\\WKS\\ONE";
  const std::string on_heap = "\\WKS\\ONE";
  EXPECT_TRUE(emu::IsFixedText("\\WKS\\ONE"));
  EXPECT_TRUE(emu::IsFixedText(TiledText(on_stack))) << "a tiled copy is read-only";
  EXPECT_FALSE(emu::IsFixedText(writable));
  EXPECT_FALSE(emu::IsFixedText(on_stack));
  EXPECT_FALSE(emu::IsFixedText(on_heap.c_str()));
  for (char* buffer : {writable, on_stack}) {
    std::memcpy(buffer, "\\WKS\\ONE", sizeof writable);
    EXPECT_STREQ(TiledText(buffer), "\\WKS\\ONE");
    std::memcpy(buffer, "\\WKS\\TWO", sizeof writable);
    EXPECT_STREQ(TiledText(buffer), "\\WKS\\TWO") << "the same address, another text";
  }
}

using FarPointerDeathTest = ::testing::Test;

TEST_F(FarPointerDeathTest, ConvertingAnUntiledAddressFailsLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int on_stack = 0;
  EXPECT_DEATH(FlatToFar(&on_stack), "outside the tiled areas");
  EXPECT_DEATH(FarToFlat(0x7FFF0000), "outside the tiled areas");
  EXPECT_DEATH(emu::PrivateFree(&on_stack), "outside the private tiled area");
  void* b = emu::PrivateAlloc(32);
  emu::PrivateFree(b);
  EXPECT_DEATH(emu::PrivateFree(b), "double free");
  char* copy = const_cast<char*>(TiledText("\\WKS\\RAS"));
  EXPECT_DEATH(copy[0] = 'X', "") << "a tiled copy of a text is read-only";
  // The block is kept by this thread: another thread's free of it is a double free too.
  EXPECT_DEATH(std::thread([b] { emu::PrivateFree(b); }).join(), "double free");
}

}  // namespace
