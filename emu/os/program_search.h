// Finding a program the way OS/2 finds it when it is started by name.
#pragma once

#include <string>

#include "emu/os/path_resolve.h"
#include "rassrd/platform/types.h"

namespace emu {

// The file a program name stands for. A name with a drive or a directory names the file
// itself (relative to the current drive and directory). A bare name is looked for in the
// current directory first, then in each directory of the station's PATH in order; entries
// that name nothing usable are passed over. Folders are never programs. Fails with
// kErrorFileNotFound when no place has it, kErrorInvalidName or kErrorFilenameExcedRange
// for a name no place could have, or the path's own failure for a name with a directory.
ApiRet FindProgram(const std::string& program, ResolvedPath* found);

}  // namespace emu
