// Reads the fields of untrusted bytes in order. A read that would pass their end fails and
// leaves both the reader and its output as they were, so a caller can tell a short input and
// stop, never reading a field half.
#pragma once

#include <cstddef>
#include <span>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/types.h"

class ByteReader {
 public:
  explicit ByteReader(std::span<const u8> bytes) : rest_(bytes) {}

  bool ReadU8(u8* v) {
    if (rest_.empty()) return false;
    *v = rest_[0];
    rest_ = rest_.subspan(1);
    return true;
  }
  bool ReadU16(u16* v) {
    if (rest_.size() < 2) return false;
    *v = GetU16(rest_.data());
    rest_ = rest_.subspan(2);
    return true;
  }
  bool ReadU32(u32* v) {
    if (rest_.size() < 4) return false;
    *v = GetU32(rest_.data());
    rest_ = rest_.subspan(4);
    return true;
  }
  // The next n bytes, in place.
  bool Read(std::size_t n, std::span<const u8>* out) {
    if (rest_.size() < n) return false;
    *out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return true;
  }
  bool Skip(std::size_t n) {
    if (rest_.size() < n) return false;
    rest_ = rest_.subspan(n);
    return true;
  }
  std::size_t remaining() const { return rest_.size(); }

 private:
  std::span<const u8> rest_;
};
