// The thread's kept scratch buffers: reused from one load to the next, never
// shared between holders, and not kept when too large.
#include <gtest/gtest.h>

#include <thread>

#include "vtnScratchBytes.h"

using quillora::TScratchBytes;

TEST(ScratchBytes, ReusedByTheNextHolderButNeverSharedBetweenHolders) {
  const std::uint8_t* first = nullptr;
  {
    TScratchBytes a;
    first = a.Reserve(100000);
  }
  {
    TScratchBytes again;  // the same pages as before, no new allocation
    EXPECT_EQ(again.Bytes().data(), first);
    EXPECT_GE(again.Bytes().size(), 100000u);
    TScratchBytes nested;  // held at the same time: a buffer of its own
    nested.Reserve(10);
    EXPECT_NE(nested.Bytes().data(), again.Bytes().data());
  }
}

TEST(ScratchBytes, ReserveGrowsAndNeverShrinksNorClears) {
  TScratchBytes s;
  std::uint8_t* p = s.Reserve(64);
  p[0] = 0x5A;
  EXPECT_EQ(s.Reserve(16)[0], 0x5A);
  EXPECT_GE(s.Bytes().size(), 64u);
  s.Reserve(1 << 16)[(1 << 16) - 1] = 1;  // the grown size is usable
}

TEST(ScratchBytes, LargeBuffersAreFreedAndEachThreadHasItsOwn) {
  {
    TScratchBytes big;
    big.Reserve(TScratchBytes::kMaxKept + 1);
  }
  for (int i = 0; i < 4; ++i) {
    TScratchBytes s;
    EXPECT_LE(s.Bytes().capacity(), TScratchBytes::kMaxKept);
  }
  const std::uint8_t* mine = nullptr;
  {
    TScratchBytes s;
    mine = s.Reserve(4096);
  }
  std::thread([&] {
    TScratchBytes other;
    EXPECT_NE(other.Reserve(4096), mine);
  }).join();
}

// Loads of different formats one after another ask for buffers of very
// different sizes: each gets the smallest kept buffer that holds its
// request, so a small request never takes (and a large one never has to
// regrow) the buffer a large tag needs.
TEST(ScratchBytes, ASizedRequestTakesTheSmallestKeptBufferThatHoldsIt) {
  const std::uint8_t* small = nullptr;
  const std::uint8_t* big = nullptr;
  {
    TScratchBytes a;
    TScratchBytes b;
    small = a.Reserve(1000);
    big = b.Reserve(std::size_t{1} << 20);
  }
  for (int round = 0; round < 2; ++round) {
    TScratchBytes first;
    EXPECT_EQ(first.Reserve(100), small);
    TScratchBytes second;
    EXPECT_EQ(second.Reserve(500000), big);
  }
  {
    TScratchBytes unknown;  // a size not known in advance gets the largest
    EXPECT_EQ(unknown.Bytes().data(), big);
  }
}

// A request that no kept buffer holds gets a new buffer, and the thread's
// idle buffers make room for it within the budget at once, not only when it
// is given back: a load never holds the old pages beside the new ones.
TEST(ScratchBytes, ARequestNoKeptBufferHoldsKeepsTheThreadWithinItsBudget) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  {
    TScratchBytes a;
    TScratchBytes b;
    a.Reserve(kMiB);
    b.Reserve(kMiB - kMiB / 8);
  }
  TScratchBytes big;
  big.Reserve(kMiB + kMiB / 2)[kMiB + kMiB / 2 - 1] = 1;
  TScratchBytes other;  // nothing idle is left to take
  EXPECT_EQ(other.Bytes().capacity(), 0u);
}
