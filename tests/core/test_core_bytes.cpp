// The byte readers and writers every format uses.
#include <gtest/gtest.h>

#include <limits>

#include "vtnBytes.h"
#include "vtnErrors.h"
#include "vtnRounding.h"

namespace quillora {
namespace {

// Bytes with the top bit set catch sign extension and int promotion faults.
const std::uint8_t kBytes[8] = {0xFE, 0x81, 0x7F, 0x00, 0xC3, 0xFF, 0x01, 0x80};

TEST(Bytes, ReadersOfBothOrders) {
  EXPECT_EQ(BE16(kBytes), 0xFE81u);
  EXPECT_EQ(BE24(kBytes), 0xFE817Fu);
  EXPECT_EQ(BE32(kBytes), 0xFE817F00u);
  EXPECT_EQ(BE64(kBytes), 0xFE817F00C3FF0180ull);
  EXPECT_EQ(LE16(kBytes), 0x81FEu);
  EXPECT_EQ(LE32(kBytes), 0x007F81FEu);
  EXPECT_EQ(LE64(kBytes), 0x8001FFC3007F81FEull);
}

TEST(Bytes, WritersGiveWhatTheReadersRead) {
  struct Case {
    int Size;
    std::uint64_t Value;
  };
  for (const Case c : {Case{1, 0x80}, Case{2, 0xFE81}, Case{3, 0xFE817F}, Case{4, 0xFE817F00},
                       Case{8, 0xFE817F00C3FF0180ull}}) {
    SCOPED_TRACE(c.Size);
    TBytes be, le;
    AppendBE(be, c.Value, c.Size);
    AppendLE(le, c.Value, c.Size);
    ASSERT_EQ(be.size(), static_cast<std::size_t>(c.Size));
    ASSERT_EQ(le.size(), static_cast<std::size_t>(c.Size));
    for (int i = 0; i < c.Size; ++i) EXPECT_EQ(be[i], le[c.Size - 1 - i]);
    EXPECT_EQ(be[0], static_cast<std::uint8_t>(c.Value >> (8 * (c.Size - 1))));
  }
  // Only the low bytes are written; the bytes around them stay.
  TBytes b(6, 0xAA);
  PutBE(b, 1, 0x1122334455ull, 4);
  EXPECT_EQ(b, (TBytes{0xAA, 0x22, 0x33, 0x44, 0x55, 0xAA}));
  PutLE(b.data() + 1, 0x0102, 2);
  EXPECT_EQ(b, (TBytes{0xAA, 0x02, 0x01, 0x44, 0x55, 0xAA}));
}

TEST(Bytes, SyncSafeNumbers) {
  std::uint8_t b[4];
  PutSyncSafe32(b, 0x0FFFFFFF);
  EXPECT_EQ(TBytes(b, b + 4), (TBytes{0x7F, 0x7F, 0x7F, 0x7F}));
  EXPECT_TRUE(IsSyncSafe32(b));
  EXPECT_EQ(SyncSafe32(b), 0x0FFFFFFFu);
  PutSyncSafe32(b, 257);
  EXPECT_EQ(TBytes(b, b + 4), (TBytes{0, 0, 0x02, 0x01}));
  EXPECT_EQ(SyncSafe32(b), 257u);
  const std::uint8_t notSafe[4] = {0, 0, 0x80, 0};
  EXPECT_FALSE(IsSyncSafe32(notSafe));
}

TEST(Bytes, ReaderRefusesToReadPastTheEnd) {
  const TBytes data = {1, 0, 0, 0, 0, 0, 0, 2, 9};
  TByteReader r(data.data(), data.size(), "Test block");
  EXPECT_EQ(r.U32LE(), 1u);
  EXPECT_EQ(r.U32BE(), 2u);
  EXPECT_EQ(r.Remaining(), 1u);
  try {
    r.U32LE();
    FAIL() << "no exception";
  } catch (const ETagError& e) {
    EXPECT_EQ(e.Message(), u"Test block: a length runs past the end of the data");
  }
  // A failed read takes nothing.
  EXPECT_EQ(r.Position(), 8u);
  EXPECT_EQ(*r.Take(1), 9);
  EXPECT_THROW(r.Skip(static_cast<std::size_t>(-1)), ETagError);
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5000001), 3);
  EXPECT_EQ(RoundHalfEven(-1.5), -2);
}

}  // namespace
// Rounding of computed durations and bit rates: values beyond the target's
// range (or not numbers at all) are clamped into it.
TEST(Numbers, RoundingAndClampingNeverLeaveTheRange) {
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double v;
    std::int64_t clamped;  // RoundHalfEvenClamped over the whole 64-bit range
    std::int32_t field;    // RoundToField
  } cases[] = {
      {2.5, 2, 2},
      {3.5, 4, 4},
      {-2.5, -2, 0},
      {2147483647.4, 2147483647, INT32_MAX},
      {2147483648.0, 2147483648, INT32_MAX},
      {18446744073709551615.0, kMax64, INT32_MAX},  // a granule near 2^64
      {9223372036854775808.0, kMax64, INT32_MAX},   // 2^63, the first value out of range
      {9223372036854774784.0, 9223372036854774784, INT32_MAX},  // the last double below it
      {-9223372036854775808.0, kMin64, 0},
      {-1e300, kMin64, 0},
      {inf, kMax64, INT32_MAX},
      {-inf, kMin64, 0},
      {nan, kMin64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(RoundHalfEvenClamped(c.v), c.clamped);
    EXPECT_EQ(RoundToField(c.v), c.field);
  }
  EXPECT_EQ(RoundHalfEvenClamped(7.0, 0, 5), 5);
  EXPECT_EQ(ClampToField(std::int64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(ClampToField(-1), 0);
  EXPECT_EQ(ClampToField(1234), 1234);
}

}  // namespace quillora
