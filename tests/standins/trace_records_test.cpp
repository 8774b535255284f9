// The trace log read back: each line KYV_TRACE writes becomes a record, its time taken with
// the zone it was written in; a line that is not one is skipped and counted.
#include <gtest/gtest.h>

#include <string>

#include "emu/suite/trace_service.h"
#include "tests/support/temp_dir.h"

namespace {

// 2026-12-25 06:00:00 UTC.
constexpr std::uint64_t kChristmasSixUtc = 1798178400ULL;

TEST(TraceRecords, EachLineIsReadWithItsZoneOrSkipped) {
  struct Case {
    const char* what;
    std::string line;
    // When false, the line must be skipped and the fields below are not looked at.
    bool record;
    std::uint64_t time_ns;
    std::uint32_t pid;
    std::uint32_t location;
    std::string label;
    std::string data;
  };
  // The zone is taken off the local time: 07:30 at +0130 and 03:00 at -0300 are both 06:00 UTC.
  // The label runs to the last colon, so "a: b: 41" gives "a: b" and the byte 0x41. Half a byte at
  // the end refuses the whole line, not just that byte. The first data string needs its explicit
  // length because it holds a NUL.
  const Case cases[] = {
      {"data bytes",
       "2026-12-25 06:00:00.000001 +0000 pid 7 loc 0B0A0419 mask 01000400 Calling SRD: 0A 00 FF",
       true, kChristmasSixUtc * 1000000000ULL + 1000, 7, 0x0B0A0419, "Calling SRD",
       std::string("\x0A\x00\xFF", 3)},
      {"east of Greenwich", "2026-12-25 07:30:00.500000 +0130 pid 8 loc 00000001 mask 01000400 x:",
       true, kChristmasSixUtc * 1000000000ULL + 500000000ULL, 8, 1, "x", ""},
      {"west of it", "2026-12-25 03:00:00.000000 -0300 pid 9 loc 00000002 mask 01000400 a: b: 41",
       true, kChristmasSixUtc * 1000000000ULL, 9, 2, "a: b", "A"},
      {"cut short in the data",
       "2026-12-25 06:00:00.000000 +0000 pid 7 loc 00000001 mask 01000400 L: 0A 0", false, 0, 0, 0,
       "", ""},
      {"without a zone", "2026-12-25 06:00:00.000000 pid 7 loc 00000001 mask 01000400 L: 0A", false,
       0, 0, 0, "", ""},
      {"no label's colon", "2026-12-25 06:00:00.000000 +0000 pid 7 loc 00000001 mask 01000400 L",
       false, 0, 0, 0, "", ""},
      {"written by hand", "tracing starts here", false, 0, 0, 0, "", ""},
  };
  TempDir dir;
  const std::string path = dir / "trace.log";
  std::size_t expected_skips = 0;
  {
    std::string all;
    for (const Case& c : cases) {
      all += c.line + "\n";
      // Counted from the table, so a new case needs no number changed here.
      expected_skips += c.record ? 0 : 1;
    }
    ASSERT_TRUE(WriteBytes(path, all));
  }
  std::vector<emu::TraceRecord> records;
  std::size_t skipped = 0;
  std::string err;
  ASSERT_TRUE(emu::ReadTraceRecords(path, &records, &skipped, &err)) << err;
  EXPECT_EQ(skipped, expected_skips);
  std::size_t next = 0;
  for (const Case& c : cases) {
    // Only record cases advance next, so this also checks that records keep the order of their
    // lines.
    if (!c.record) continue;
    ASSERT_LT(next, records.size()) << c.what;
    const emu::TraceRecord& r = records[next++];
    EXPECT_EQ(r.time_ns, c.time_ns) << c.what;
    EXPECT_EQ(r.pid, c.pid) << c.what;
    EXPECT_EQ(r.location, c.location) << c.what;
    EXPECT_EQ(r.mask, 0x01000400U) << c.what;
    EXPECT_EQ(r.label, c.label) << c.what;
    EXPECT_EQ(r.data, c.data) << c.what;
  }
  // Catches surplus records, which the loop would not reach.
  EXPECT_EQ(next, records.size());

  // The vector still holds the records of the first read, so a missing file must both succeed and
  // empty it.
  ASSERT_TRUE(emu::ReadTraceRecords(dir / "none.log", &records, &skipped, &err))
      << "no file, no records";
  EXPECT_TRUE(records.empty());
}

}  // namespace
