// Reading a diagnostic transfer file: its header, workstation and unit records and file
// sections. The records and sections are found by the counts and the sizes records are
// written with; the header's offsets are only compared with where things really are.
// Any bytes at all may be given: a damaged or cut file is read as far as it goes, and the
// verdict says whether it is a whole transfer file, one cut short, or none at all.
//
// A section has no length field, so where a section ends is only known from the next banner.
// A build writes OBRIN.DAT's section last; a file that ends elsewhere is therefore taken as
// cut short, also when the suite could not write OBRIN.DAT (the two cannot be told apart).
// A cut inside OBRIN.DAT's contents after a whole 1,024-byte block of it cannot be seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace apps {

constexpr std::size_t kTransferHeaderSize = 56;
constexpr std::size_t kTransferWorkstationSize = 28;
constexpr std::size_t kTransferUnitSize = 12;
constexpr std::size_t kTransferBannerSize = 100;

struct TransferWorkstation {
  std::string name;  // the 17 bytes of dataA, up to the first zero
  std::string node;  // the 11 bytes of dataB, up to the first zero
};

struct TransferSection {
  std::string name;      // the banner's name field, up to the first zero
  std::size_t banner;    // offset of the banner in the file
  std::size_t contents;  // offset of the contents (banner + 100)
  std::size_t size;      // bytes of contents, up to the next banner or the end of the file
};

enum class TransferVerdict {
  kWhole,     // every part a build writes is there, up to the OBRIN.DAT section
  kCutShort,  // a transfer file that ends before a build's end (problem_at is its size)
  kDamaged,   // the header is a transfer file's, but what follows does not fit it
  kForeign,   // no transfer file: a header no build writes
};

struct TransferFile {
  std::size_t size = 0;     // bytes in the file
  bool has_header = false;  // the file holds the whole 56-byte header
  std::string version;      // 10 bytes, up to the first zero
  std::string timestamp;    // the 12 bytes as written; empty when they are all zero
  std::uint16_t workstation_count = 0;
  std::uint32_t workstation_offset = 0;
  std::uint16_t unit_count = 0;
  std::uint32_t unit_offset = 0;
  std::uint16_t file_count = 0;
  std::uint32_t file_offset = 0;
  // Where the workstation records, the unit records and the sections begin, by the counts.
  std::size_t workstations_at = 0;
  std::size_t units_at = 0;
  std::size_t sections_at = 0;
  std::vector<TransferWorkstation> workstations;
  std::vector<std::string> units;  // 12 bytes each, as written
  std::vector<TransferSection> sections;
  std::vector<std::string> notes;  // one sentence each: offsets that disagree with the counts
  TransferVerdict verdict = TransferVerdict::kWhole;
  // Unless whole: the byte where the file ends (cut short) or first departs from the format,
  // and one sentence saying what is wrong there and what was expected.
  std::size_t problem_at = 0;
  std::string problem;
};

TransferFile DecodeTransferFile(std::span<const unsigned char> bytes);

// "whole", "cut short", "damaged", "not a transfer file".
const char* VerdictName(TransferVerdict verdict);

// The first byte of a header (or of as much of one as there is) that no build writes, with
// what is wrong there; false when every field present is as a build writes it.
bool FindHeaderProblem(std::span<const unsigned char> bytes, std::size_t* at, std::string* what);

}  // namespace apps
