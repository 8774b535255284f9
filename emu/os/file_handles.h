// The process's table of open files: OS/2 handles are small numbers of this table, not host
// descriptors. Safe to use from any thread; an entry stays alive while a call uses it, so a
// close on one thread never pulls the descriptor from under a read on another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "emu/os/unique_fd.h"
#include "rassrd/platform/types.h"

namespace emu {

struct OpenFile {
  UniqueFd fd;
  bool canRead = false;
  bool canWrite = false;
  // Small reads are served from a block read ahead, but only where nothing can change the
  // file while the handle is open (read-only access that denies writers), so the block
  // always holds what the file holds. The descriptor's position is then past the block.
  bool readAhead = false;
  std::mutex aheadLock;
  std::vector<char> ahead;
  std::size_t aheadPos = 0;  // the next byte of ahead a read hands out
  // On a read-ahead handle, a position a seek set and no read has moved the descriptor to:
  // a large read there is one pread(2), where a seek and a read would be two calls. -1 when
  // the descriptor's own position is the handle's.
  std::int64_t seekTo = -1;
};

// Stores file under the lowest free handle. kErrorTooManyOpenFiles when the table is full
// (file is then closed).
ApiRet FileHandleAdd(std::shared_ptr<OpenFile> file, HFile* h);
// The open file of a handle; null when the handle is not open.
std::shared_ptr<OpenFile> FileHandleGet(HFile h);
// Takes a handle out of the table; false when it was not open. The descriptor closes when
// the last call using the file returns.
bool FileHandleRemove(HFile h);
// The handles open now, lowest first (tests compare them before and after a request).
std::vector<HFile> FileHandlesOpen();

}  // namespace emu
