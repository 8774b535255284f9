// A name longer than 13 characters (a *.CXD file of a file system with long names) is cut
// to its first 13 in the banner, so the banner's name field always ends with a zero; the
// section still holds the whole file.
#include "rassrd/station/collected_file.h"

#include <cstring>

#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/station_layout.h"

namespace {

constexpr u32 kLocFile = 0x2800;
constexpr u16 kClassCxd = 0x0001;

struct FileClass {
  const char* name;
  u16 fileClass;
};

// Names compared exactly, letter case included; class 0: the name itself is opened.
constexpr FileClass kClasses[] = {
    {"CONFIG.SYS", 0x0008},   {"PROTOCOL.INI", 0x0004}, {"NETWORK.INI", 0x0040},
    {"PUXLOCAL.INI", 0x0002}, {"PUXNET.INI", 0x0200},   {"LANTRAN.LOG", 0x0800},
    {"PPAT.DAT", 0},          {"OBRIN.DAT", 0},
};

u16 ClassOf(const char* name) {
  for (const FileClass& c : kClasses) {
    if (std::strcmp(c.name, name) == 0) return c.fileClass;
  }
  return kClassCxd;
}

void PutBanner(u8* banner, const char* name) {
  banner[0] = '\r';
  banner[1] = '\n';
  std::memset(banner + kBannerStars, '*', kBannerStarCount);
  banner[kBannerLineEnd] = '\r';
  banner[kBannerLineEnd + 1] = '\n';
  const std::size_t length = std::strlen(name);
  const std::size_t kept = length < kBannerNameSize - 1 ? length : kBannerNameSize - 1;
  std::memset(banner + kBannerName, 0, kBannerNameSize);
  std::memcpy(banner + kBannerName, name, kept);
  banner[kBannerLastLineEnd] = '\r';
  banner[kBannerLastLineEnd + 1] = '\n';
}

// Copies the open file source behind the banner: 0, or 1 when the transfer file could not
// take a block.
int CopyContents(HFile file, HFile source, u8* buffer) {
  for (;;) {
    u32 got = 0;
    if (OsRead(source, buffer, kCopyBlockSize, &got) != kNoError || got == 0) return 0;
    if (buffer[got - 1] == kEndOfText) buffer[got - 1] = 0;
    u32 written = 0;
    const ApiRet rc = OsWrite(file, buffer, got, &written);
    if (rc != kNoError || written < got) {
      LogError(kKindOsCall, kCallWrite, rc, written, nullptr, 0, LOG_LOC);
      return 1;
    }
  }
}

}  // namespace

int AppendCollectedFile(HFile file, const char* name) {
  auto* buffer = static_cast<u8*>(m32allc(kCopyBlockSize, ALLOC_LOC));
  if (buffer == nullptr) return 1;
  const u32 mark = ScratchMark();
  const u16 fileClass = ClassOf(name);
  const char* path = name;
  if (fileClass != 0) {
    auto* full = static_cast<char*>(ScratchAlloc(kFullPathSize));
    get_fullpath(fileClass, full, name);
    full[kFullPathSize - 1] = 0;
    path = full;
  }
  auto* banner = static_cast<u8*>(ScratchAlloc(kBannerSize));
  PutBanner(banner, name);
  u32 written = 0;
  const ApiRet write_rc = OsWrite(file, banner, kBannerSize, &written);
  int result = 0;
  if (write_rc != kNoError || written < kBannerSize) {
    LogError(kKindOsCall, kCallWrite, write_rc, written, nullptr, 0, LOG_LOC);
    result = 1;
  } else {
    HFile source = 0;
    u32 action = 0;
    const ApiRet open_rc =
        OsOpen(path, &source, &action, 0, kAttrNormal, kOpenExistingOpen | kOpenNewFail,
               kAccessReadOnly | kShareDenyWrite | kLocalitySequential);
    if (open_rc != kNoError) {
      LogError(kKindOsCall, kCallOpen, open_rc, 0, path, static_cast<u16>(std::strlen(path)),
               LOG_LOC);
    } else {
      result = CopyContents(file, source, buffer);
      OsClose(source);
    }
  }
  ScratchRelease(mark);
  m32free(buffer, ALLOC_LOC);
  return result;
}
