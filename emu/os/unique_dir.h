// A host folder listing that closes itself.
#pragma once

#include <dirent.h>

#include <memory>

namespace emu {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace emu
