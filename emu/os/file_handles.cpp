#include "emu/os/file_handles.h"

#include <mutex>
#include <vector>

#include "rassrd/platform/os_errors.h"

namespace emu {
namespace {

// Handles 0 to 2 are the standard handles of an OS/2 process, which this layer does not offer.
constexpr HFile kFirstHandle = 3;
constexpr size_t kMaxHandles = 256;

std::mutex g_mutex;
std::vector<std::shared_ptr<OpenFile>> g_files(kMaxHandles);

}  // namespace

ApiRet FileHandleAdd(std::shared_ptr<OpenFile> file, HFile* h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (size_t i = kFirstHandle; i < g_files.size(); ++i) {
    if (!g_files[i]) {
      g_files[i] = std::move(file);
      *h = static_cast<HFile>(i);
      return kNoError;
    }
  }
  return kErrorTooManyOpenFiles;
}

std::shared_ptr<OpenFile> FileHandleGet(HFile h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (h >= g_files.size()) return nullptr;
  return g_files[h];
}

bool FileHandleRemove(HFile h) {
  std::shared_ptr<OpenFile> file;  // released after the lock, so the close runs outside it
  std::lock_guard<std::mutex> lock(g_mutex);
  if (h >= g_files.size() || !g_files[h]) return false;
  file = std::move(g_files[h]);
  return true;
}

std::vector<HFile> FileHandlesOpen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<HFile> open;
  for (size_t i = kFirstHandle; i < g_files.size(); ++i) {
    if (g_files[i]) open.push_back(static_cast<HFile>(i));
  }
  return open;
}

}  // namespace emu
