// What tells a transfer file's header from other bytes: every field holds what a build
// writes there (text, digits, zeros, counts within their limits, offsets that follow from the
// counts).
#include <algorithm>
#include <string>

#include "apps/common/transfer_file.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/station_layout.h"

namespace apps {
namespace {

using Bytes = std::span<const unsigned char>;

// The timestamp and the reserved bytes adjoin: 10 + 12 = 22, where the reserved ones begin, and 22
// + 16 = 38 is the first byte after them.
constexpr std::size_t kTimestampAt = 10;
constexpr std::size_t kTimestampSize = 12;
constexpr std::size_t kReservedAt = 22;
constexpr std::size_t kReservedSize = 16;

// The high four bits pick the first digit and the low four the second: 31 gives kDigits[1] and
// kDigits[15], so "0x1F".
std::string Hex(unsigned char c) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[c >> 4] + kDigits[c & 15];
}

// The field checks return true once they have stored a problem through at and what, and false to
// let the next check run. A field that the bytes do not reach counts as no problem, so the start
// of a good header passes too.
struct Checker {
  Bytes b;
  std::size_t* at;
  std::string* what;

  bool Has(std::size_t offset, std::size_t width) const { return b.size() >= offset + width; }
  // Returns true so that a check can report its problem and return in one statement.
  bool Fail(std::size_t offset, std::string text) const {
    *at = offset;
    *what = std::move(text);
    return true;
  }

  // Only the bytes before the first zero must be printable ASCII; what follows that zero is not
  // looked at, and a version that fills the field needs no zero.
  bool Version() const {
    for (std::size_t i = 0; i < std::min<std::size_t>(kVersionSize, b.size()) && b[i] != 0; ++i) {
      if (b[i] < 0x20 || b[i] > 0x7E) {
        return Fail(i, "the version holds the byte " + Hex(b[i]) + "; a build writes text there");
      }
    }
    return false;
  }

  bool Timestamp() const {
    const std::size_t end = std::min(kTimestampAt + kTimestampSize, b.size());
    if (end <= kTimestampAt) return false;
    // The first byte decides which form the rest must keep: after a zero at byte 10, a '1' at byte
    // 11 fails at 11, and after a digit a zero fails in the same way.
    const bool zeros = b[kTimestampAt] == 0;
    for (std::size_t i = kTimestampAt; i < end; ++i) {
      const bool fits = zeros ? b[i] == 0 : b[i] >= '0' && b[i] <= '9';
      if (!fits) {
        return Fail(i, "the timestamp holds the byte " + Hex(b[i]) +
                           "; a build writes 12 digits (yymmddhhmmss) or 12 zero bytes there");
      }
    }
    return false;
  }

  bool Reserved() const {
    for (std::size_t i = kReservedAt; i < std::min(kReservedAt + kReservedSize, b.size()); ++i) {
      if (b[i] != 0)
        return Fail(i, "the byte is " + Hex(b[i]) + "; a build writes zero at bytes 22 to 37");
    }
    return false;
  }

  // A u16 count at offset, from low to high.
  bool Count(std::size_t offset, const char* name, std::uint32_t low, std::uint32_t high) const {
    if (!Has(offset, 2)) return false;
    const std::uint32_t v = U16At(b, offset);
    if (v >= low && v <= high) return false;
    return Fail(offset, std::string(name) + " is " + std::to_string(v) + "; a build writes " +
                            std::to_string(low) + " to " + std::to_string(high));
  }

  // A u32 offset at offset that must be want.
  bool Offset(std::size_t offset, const char* name, std::uint32_t want,
              const std::string& why) const {
    if (!Has(offset, 4)) return false;
    const std::uint32_t v = U32At(b, offset);
    if (v == want) return false;
    return Fail(offset, std::string(name) + " is " + std::to_string(v) + "; a build writes " +
                            std::to_string(want) + why);
  }

  // The || and the early returns stop at the first check that fails, so at most one problem is
  // stored. Each count is checked against its limits before an offset is derived from it.
  bool Any() const {
    if (Version() || Timestamp() || Reserved()) return true;
    if (Count(kXfhWsCount, "workstationCount", 0, kXfMaxWorkstations)) return true;
    if (Offset(kXfhWsOffset, "workstationOffset", static_cast<std::uint32_t>(kTransferHeaderSize),
               ""))
      return true;
    if (Count(kXfhUnitCount, "unitCount", 0, kMaxUnits)) return true;
    // Both offsets below are derived from this count; without it there is nothing to compare them
    // with.
    if (!Has(kXfhWsCount, 2)) return false;
    // The stride is kXfhWsStride, not kTransferWorkstationSize: by the formula in the message, 2
    // workstations give 56 + 17 x 2 = 90, and 3 units then put fileOffset at 90 + 12 x 3 = 126.
    const auto unit_offset =
        static_cast<std::uint32_t>(kTransferHeaderSize + kXfhWsStride * U16At(b, kXfhWsCount));
    if (Offset(kXfhUnitOffset, "unitOffset", unit_offset, " (56 + 17 x workstationCount)"))
      return true;
    if (Count(kXfhFileCount, "fileCount", kXfFixedFiles, kXfFixedFiles + kCxdSlots)) return true;
    if (!Has(kXfhUnitCount, 2)) return false;
    return Offset(
        kXfhFileOffset, "fileOffset",
        static_cast<std::uint32_t>(unit_offset + kTransferUnitSize * U16At(b, kXfhUnitCount)),
        " (unitOffset + 12 x unitCount)");
  }
};

}  // namespace

bool FindHeaderProblem(std::span<const unsigned char> bytes, std::size_t* at, std::string* what) {
  return Checker{bytes, at, what}.Any();
}

}  // namespace apps
