// Reading a file-list response, apart from asking for it, so that puxfleet shares it.
#include <algorithm>

#include "apps/puxras/listed_files.h"
#include "rassrd/platform/bytes.h"

namespace puxras {
namespace {

constexpr std::size_t kHeader = 10;
constexpr std::size_t kEntries = 10;

}  // namespace

std::string TagKind(std::uint16_t tag) {
  switch (tag) {
    case 1:
      return "audit-file";
    case 2:
      return "transfer-file";
    case 3:
      return "error-log";
    case 4:
      return "message-log";
    case 5:
      return "state-list";
    case 6:
      return "item-list";
    default:
      return "tag-" + std::to_string(tag);
  }
}

// Each entry is a 2-byte tag, a name and a zero byte: the name "A.B" at offset 10 has its zero at
// 15, so the next entry starts at 16. A zero tag ends the list.
std::vector<ListedFile> DecodeFileList(const std::string& response) {
  std::vector<ListedFile> files;
  if (response.size() < kHeader) return files;
  // The smaller of the two bounds the walk, so a length field beyond the received bytes is not
  // followed.
  const std::size_t end = std::min<std::size_t>(response.size(), U16At(response, 8));
  std::size_t at = kEntries;
  while (at + 2 <= end) {
    const std::uint16_t tag = U16At(response, at);
    if (tag == 0) break;
    const std::size_t zero = response.find('\0', at + 2);
    // A name cut off before end is dropped; the entries before it stand.
    if (zero == std::string::npos || zero >= end) break;
    files.push_back({tag, response.substr(at + 2, zero - at - 2)});
    at = zero + 1;
  }
  return files;
}

}  // namespace puxras
