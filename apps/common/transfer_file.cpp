#include "apps/common/transfer_file.h"

#include <algorithm>
#include <array>
#include <functional>

namespace apps {
namespace {

constexpr std::size_t kVersionSize = 10;
constexpr std::size_t kTimestampOffset = 10;
constexpr std::size_t kTimestampSize = 12;
constexpr std::size_t kNameASize = 17;
constexpr std::size_t kNodeSize = 11;
constexpr std::size_t kDeclaredWorkstationSize = 17;
constexpr std::size_t kBannerNameOffset = 84;
constexpr std::size_t kBannerNameSize = 14;
constexpr std::size_t kBannerTailOffset = 98;
constexpr std::size_t kStarCount = 80;
constexpr std::size_t kFixedFiles = 6;

using Bytes = std::span<const unsigned char>;

std::uint32_t Le(Bytes b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

std::string Text(Bytes b, std::size_t at, std::size_t width) {
  const auto field = b.subspan(at, width);
  const auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

// The 84 bytes every banner starts with: CR LF, 80 asterisks, CR LF.
const std::array<unsigned char, 2 + kStarCount + 2>& BannerHead() {
  static const auto head = [] {
    std::array<unsigned char, 2 + kStarCount + 2> h{};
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
         b[at + kBannerTailOffset] == '\r' && b[at + kBannerTailOffset + 1] == '\n';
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

void ReadRecords(Bytes b, TransferFile* f) {
  f->workstations_at = kTransferHeaderSize;
  const std::size_t ws_end = f->workstations_at + kTransferWorkstationSize * f->workstation_count;
  for (std::size_t at = f->workstations_at; at + kTransferWorkstationSize <= std::min(ws_end, b.size());
       at += kTransferWorkstationSize) {
    f->workstations.push_back({Text(b, at, kNameASize), Text(b, at + kNameASize, kNodeSize)});
  }
  if (f->workstations.size() < f->workstation_count) {
    f->notes.push_back("The file ends inside the workstation records: " + Num(f->workstation_count) +
                       " announced, " + Num(f->workstations.size()) + " complete.");
  }
  f->units_at = ws_end;
  const std::size_t units_end = f->units_at + kTransferUnitSize * f->unit_count;
  for (std::size_t at = f->units_at; at + kTransferUnitSize <= std::min(units_end, b.size());
       at += kTransferUnitSize) {
    f->units.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                          b.begin() + static_cast<std::ptrdiff_t>(at + kTransferUnitSize));
  }
  if (f->units.size() < f->unit_count && f->workstations.size() == f->workstation_count) {
    f->notes.push_back("The file ends inside the unit records: " + Num(f->unit_count) + " announced, " +
                       Num(f->units.size()) + " complete.");
  }
  f->sections_at = units_end;
}

void CompareOffsets(TransferFile* f) {
  const std::size_t declared_units = kTransferHeaderSize + kDeclaredWorkstationSize * f->workstation_count;
  const std::string why = " (the header counts 17 bytes for each 28-byte workstation record)";
  if (f->workstation_offset != f->workstations_at) {
    f->notes.push_back("workstationOffset is " + Num(f->workstation_offset) + ", but the workstation records begin at " +
                       Num(f->workstations_at) + ".");
  }
  if (f->unit_offset != f->units_at) {
    f->notes.push_back("unitOffset is " + Num(f->unit_offset) + ", but the unit records begin at " + Num(f->units_at) +
                       (f->unit_offset == declared_units ? why : "") + ".");
  }
  if (f->file_offset != f->sections_at) {
    const bool stride = f->file_offset == declared_units + kTransferUnitSize * f->unit_count;
    f->notes.push_back("fileOffset is " + Num(f->file_offset) + ", but the file sections begin at " +
                       Num(f->sections_at) + (stride ? why : "") + ".");
  }
}

void ReadSections(Bytes b, TransferFile* f) {
  if (f->sections_at >= b.size()) {
    if (f->file_count != 0) f->notes.push_back("The file ends before its file sections.");
    return;
  }
  std::size_t at = f->sections_at;
  if (!IsBanner(b, at)) {
    at = NextBanner(b, at);
    f->notes.push_back("No banner where the file sections begin (offset " + Num(f->sections_at) + ")" +
                       (at < b.size() ? "; the first one is at " + Num(at) + "." : "; the file has none."));
  }
  while (at < b.size()) {
    const std::size_t contents = at + kTransferBannerSize;
    const std::size_t next = NextBanner(b, contents);
    f->sections.push_back({Text(b, at + kBannerNameOffset, kBannerNameSize), at, contents, next - contents});
    at = next;
  }
  const std::size_t counted = std::min<std::size_t>(f->sections.size(), f->file_count);
  std::size_t extra = 0;
  for (std::size_t i = counted; i < f->sections.size(); ++i) {
    if (f->sections[i].name == "PPAT.DAT" || f->sections[i].name == "OBRIN.DAT") ++extra;
  }
  if (f->sections.size() < f->file_count || extra != f->sections.size() - counted) {
    f->notes.push_back("fileCount is " + Num(f->file_count) + " (with PPAT.DAT and OBRIN.DAT not counted), but the file holds " +
                       Num(f->sections.size()) + " sections.");
  }
}

}  // namespace

TransferFile DecodeTransferFile(std::span<const unsigned char> bytes) {
  TransferFile f;
  f.size = bytes.size();
  if (bytes.size() < kTransferHeaderSize) {
    f.notes.push_back("The file is " + Num(bytes.size()) + " bytes, shorter than the 56-byte header.");
    return f;
  }
  f.has_header = true;
  f.version = Text(bytes, 0, kVersionSize);
  const auto stamp = bytes.subspan(kTimestampOffset, kTimestampSize);
  if (std::any_of(stamp.begin(), stamp.end(), [](unsigned char c) { return c != 0; })) {
    f.timestamp.assign(stamp.begin(), stamp.end());
  }
  f.workstation_count = static_cast<std::uint16_t>(Le(bytes, 38, 2));
  f.workstation_offset = Le(bytes, 40, 4);
  f.unit_count = static_cast<std::uint16_t>(Le(bytes, 44, 2));
  f.unit_offset = Le(bytes, 46, 4);
  f.file_count = static_cast<std::uint16_t>(Le(bytes, 50, 2));
  f.file_offset = Le(bytes, 52, 4);
  if (f.file_count < kFixedFiles) {
    f.notes.push_back("fileCount is " + Num(f.file_count) + ", fewer than the six fixed files.");
  }
  ReadRecords(bytes, &f);
  CompareOffsets(&f);
  ReadSections(bytes, &f);
  return f;
}

}  // namespace apps
