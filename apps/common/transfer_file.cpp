#include "apps/common/transfer_file.h"

#include <algorithm>
#include <array>
#include <functional>

#include "apps/common/settings_record.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/station_layout.h"

namespace apps {
namespace {

constexpr std::size_t kTimestampOffset = 10;
constexpr std::size_t kTimestampSize = 12;
// The shortest end of a file taken as the start of a banner: CR LF alone also ends text.
constexpr std::size_t kShortestBannerPiece = 3;
constexpr const char* kFixedNames[kXfFixedFiles] = {"CONFIG.SYS",   "PROTOCOL.INI", "NETWORK.INI",
                                                    "PUXLOCAL.INI", "PUXNET.INI",   "LANTRAN.LOG"};
constexpr const char* kPpatName = "PPAT.DAT";
constexpr const char* kObrinName = "OBRIN.DAT";

using Bytes = std::span<const unsigned char>;

std::string Text(Bytes b, std::size_t at, std::size_t width) {
  const auto field = b.subspan(at, width);
  const auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

// The 84 bytes every banner starts with: CR LF, 80 asterisks, CR LF.
const std::array<unsigned char, 2 + kBannerStarCount + 2>& BannerHead() {
  static const auto head = [] {
    std::array<unsigned char, 2 + kBannerStarCount + 2> h{};
    h.fill('*');
    h[0] = h[h.size() - 2] = '\r';
    h[1] = h[h.size() - 1] = '\n';
    return h;
  }();
  return head;
}

bool IsBanner(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < kTransferBannerSize) return false;
  const auto& head = BannerHead();
  return std::equal(head.begin(), head.end(), b.begin() + static_cast<std::ptrdiff_t>(at)) &&
         b[at + kBannerLastLineEnd] == '\r' && b[at + kBannerLastLineEnd + 1] == '\n';
}

// The bytes from at to the end are the first bytes of a banner, fewer than all 100.
bool IsBannerStart(Bytes b, std::size_t at) {
  if (at >= b.size() || b.size() - at >= kTransferBannerSize) return false;
  const std::size_t n = b.size() - at;
  const auto& head = BannerHead();
  return std::equal(head.begin(),
                    head.begin() + static_cast<std::ptrdiff_t>(std::min(n, head.size())),
                    b.begin() + static_cast<std::ptrdiff_t>(at)) &&
         (n <= kBannerLastLineEnd || b[at + kBannerLastLineEnd] == '\r');
}

// Where a banner cut short begins in the last bytes from `from` on, or the size of b.
std::size_t CutBannerAt(Bytes b, std::size_t from) {
  const std::size_t low = std::max(from, b.size() - std::min(b.size(), kTransferBannerSize - 1));
  for (std::size_t at = low; at + kShortestBannerPiece <= b.size(); ++at) {
    if (IsBannerStart(b, at)) return at;
  }
  return b.size();
}

// The first banner at or after from, or the size of b.
std::size_t NextBanner(Bytes b, std::size_t from) {
  const auto& head = BannerHead();
  const std::boyer_moore_horspool_searcher search(head.begin(), head.end());
  while (from < b.size()) {
    const auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), search);
    if (it == b.end()) break;
    const auto at = static_cast<std::size_t>(it - b.begin());
    if (IsBanner(b, at)) return at;
    from = at + 1;
  }
  return b.size();
}

std::string Num(std::size_t n) { return std::to_string(n); }
std::string ByteCount(std::size_t n) { return Num(n) + (n == 1 ? " byte" : " bytes"); }

void Judge(TransferFile* f, TransferVerdict verdict, std::size_t at, std::string what) {
  f->verdict = verdict;
  f->problem_at = at;
  f->problem = std::move(what);
}

void CutShort(TransferFile* f, const std::string& what) {
  Judge(f, TransferVerdict::kCutShort, f->size,
        "the file ends at byte " + Num(f->size) + ", " + what);
}

// The file ends inside a run of count records of size bytes from first on, or before it.
bool EndsInRecords(TransferFile* f, std::size_t first, std::size_t count, std::size_t size,
                   const char* what) {
  if (f->size >= first + size * count) return false;
  const std::size_t i = (f->size - first) / size;
  const std::size_t from = first + size * i;
  const std::string record = std::string(what) + " record " + Num(i + 1) + " of " + Num(count) +
                             " (bytes " + Num(from) + " to " + Num(from + size - 1) + ")";
  CutShort(f, f->size == from ? "where " + record + " was expected" : "inside " + record);
  return true;
}

void ReadRecords(Bytes b, TransferFile* f) {
  f->workstations_at = kTransferHeaderSize;
  const std::size_t ws_end = f->workstations_at + kTransferWorkstationSize * f->workstation_count;
  for (std::size_t at = f->workstations_at;
       at + kTransferWorkstationSize <= std::min(ws_end, b.size());
       at += kTransferWorkstationSize) {
    f->workstations.push_back(
        {Text(b, at, kXfWsDataASize), Text(b, at + kXfWsDataASize, kXfWsDataBSize)});
  }
  f->units_at = ws_end;
  const std::size_t units_end = f->units_at + kTransferUnitSize * f->unit_count;
  for (std::size_t at = f->units_at; at + kTransferUnitSize <= std::min(units_end, b.size());
       at += kTransferUnitSize) {
    f->units.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                          b.begin() + static_cast<std::ptrdiff_t>(at + kTransferUnitSize));
  }
  f->sections_at = units_end;
  if (!EndsInRecords(f, f->workstations_at, f->workstation_count, kTransferWorkstationSize,
                     "workstation")) {
    EndsInRecords(f, f->units_at, f->unit_count, kTransferUnitSize, "unit");
  }
}

void CompareOffsets(TransferFile* f) {
  const std::size_t declared_units = kTransferHeaderSize + kXfhWsStride * f->workstation_count;
  const std::string why = " (the header counts 17 bytes for each 28-byte workstation record)";
  if (f->unit_offset != f->units_at) {
    f->notes.push_back("unitOffset is " + Num(f->unit_offset) + ", but the unit records begin at " +
                       Num(f->units_at) + (f->unit_offset == declared_units ? why : "") + ".");
  }
  if (f->file_offset != f->sections_at) {
    const bool stride = f->file_offset == declared_units + kTransferUnitSize * f->unit_count;
    f->notes.push_back("fileOffset is " + Num(f->file_offset) +
                       ", but the file sections begin at " + Num(f->sections_at) +
                       (stride ? why : "") + ".");
  }
}

void ReadSections(Bytes b, TransferFile* f) {
  std::size_t at = f->sections_at;
  if (at >= b.size() || IsBannerStart(b, at)) return;
  if (!IsBanner(b, at)) {
    at = NextBanner(b, at);
    Judge(f, TransferVerdict::kDamaged, f->sections_at,
          "no banner where the file sections begin, after the records the header counts" +
              (at < b.size() ? "; the first one is at byte " + Num(at) : "; the file has none"));
  }
  while (at < b.size()) {
    const std::size_t contents = at + kTransferBannerSize;
    const std::size_t next = NextBanner(b, contents);
    f->sections.push_back(
        {Text(b, at + kBannerName, kBannerNameSize), at, contents, next - contents});
    at = next;
  }
}

std::string Named(const TransferSection& s) {
  std::string quoted(1, '\'');
  quoted += Printable(s.name);
  quoted += '\'';
  return quoted;
}

// A section's name where a build writes another one; false when every name fits its place.
bool MisplacedName(TransferFile* f) {
  const std::size_t counted = f->file_count;
  for (std::size_t i = 0; i < f->sections.size(); ++i) {
    const TransferSection& s = f->sections[i];
    const std::string where =
        "section " + Num(i + 1) + " (banner at byte " + Num(s.banner) + ") is named " + Named(s);
    if (i < kXfFixedFiles && s.name != kFixedNames[i]) {
      Judge(f, TransferVerdict::kDamaged, s.banner + kBannerName,
            where + "; a build writes " + kFixedNames[i] + " there");
      return true;
    }
    if (i >= kXfFixedFiles && i < counted && (s.name == kPpatName || s.name == kObrinName)) {
      Judge(f, TransferVerdict::kDamaged, s.banner + kBannerName,
            where + ", where a build writes a *.CXD section (fileCount " + Num(counted) + ")");
      return true;
    }
  }
  std::size_t next = counted;
  for (const char* name : {kPpatName, kObrinName}) {
    if (next < f->sections.size() && f->sections[next].name == name) ++next;
  }
  if (next < f->sections.size()) {
    const TransferSection& s = f->sections[next];
    Judge(f, TransferVerdict::kDamaged, s.banner,
          "section " + Num(next + 1) + " (banner at byte " + Num(s.banner) + ") is named " +
              Named(s) + "; after the " + Num(counted) +
              " sections the header counts a build writes only PPAT.DAT and OBRIN.DAT");
    return true;
  }
  return false;
}

// Whether the file ends where a build ends: after OBRIN.DAT's contents.
void JudgeEnd(Bytes b, TransferFile* f) {
  const std::size_t n = f->sections.size();
  const std::string of = n < f->file_count ? " of " + Num(f->file_count) : "";
  const std::string missing = n < f->file_count
                                  ? ""
                                  : "; a whole build ends with the OBRIN.DAT section (only one "
                                    "whose OBRIN.DAT the suite could not write has none)";
  if (n == 0) {
    if (f->size == f->sections_at) {
      CutShort(f, "where the banner of section 1" + of + " was expected");
    } else {
      CutShort(f, ByteCount(f->size - f->sections_at) + " into the banner of section 1" + of +
                      " (from byte " + Num(f->sections_at) + ")");
    }
    return;
  }
  const TransferSection& last = f->sections.back();
  if (last.name == kObrinName && n > f->file_count) {
    if (last.size == 0)
      CutShort(f,
               "with the banner of section " + Num(n) + " (OBRIN.DAT); its contents were expected");
    return;
  }
  const std::string next = "section " + Num(n + 1) + of;
  const std::size_t piece = CutBannerAt(b, last.contents);
  if (piece < b.size()) {
    CutShort(f, ByteCount(b.size() - piece) + " into the banner of " + next + " (from byte " +
                    Num(piece) + ")" + missing);
  } else {
    CutShort(f, "after " + ByteCount(last.size) + " of section " + Num(n) + " " + Named(last) +
                    ", which may itself be cut short; the banner of " + next + " was expected" +
                    missing);
  }
}

}  // namespace

const char* VerdictName(TransferVerdict verdict) {
  switch (verdict) {
    case TransferVerdict::kWhole:
      return "whole";
    case TransferVerdict::kCutShort:
      return "cut short";
    case TransferVerdict::kDamaged:
      return "damaged";
    case TransferVerdict::kForeign:
      return "not a transfer file";
  }
  return "not a transfer file";
}

TransferFile DecodeTransferFile(std::span<const unsigned char> bytes) {
  TransferFile f;
  f.size = bytes.size();
  if (bytes.empty()) {
    CutShort(
        &f,
        "as it is empty: a build leaves it so when stopped right after making it (a transfer file "
        "begins with a 56-byte header)");
    return f;
  }
  if (bytes.size() == kTransferHeaderSize &&
      std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return c == 0; })) {
    CutShort(&f,
             "and all its bytes are zero: a build makes the file so, then was stopped before it "
             "wrote the header");
    return f;
  }
  std::size_t at = 0;
  std::string what;
  if (FindHeaderProblem(bytes, &at, &what)) {
    Judge(&f, TransferVerdict::kForeign, at, what);
    return f;
  }
  if (bytes.size() < kTransferHeaderSize) {
    CutShort(&f, "inside the 56-byte header");
    return f;
  }
  f.has_header = true;
  f.version = Text(bytes, 0, kVersionSize);
  const auto stamp = bytes.subspan(kTimestampOffset, kTimestampSize);
  if (std::any_of(stamp.begin(), stamp.end(), [](unsigned char c) { return c != 0; })) {
    f.timestamp.assign(stamp.begin(), stamp.end());
  }
  f.workstation_count = U16At(bytes, 38);
  f.workstation_offset = U32At(bytes, 40);
  f.unit_count = U16At(bytes, 44);
  f.unit_offset = U32At(bytes, 46);
  f.file_count = U16At(bytes, 50);
  f.file_offset = U32At(bytes, 52);
  ReadRecords(bytes, &f);
  CompareOffsets(&f);
  if (f.verdict != TransferVerdict::kWhole) return f;
  ReadSections(bytes, &f);
  if (f.verdict == TransferVerdict::kWhole && !MisplacedName(&f)) JudgeEnd(bytes, &f);
  return f;
}

}  // namespace apps
