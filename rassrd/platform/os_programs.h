// Running programs as the module calls it.
#pragma once

#include "rassrd/platform/types.h"

// How OsExecPgm runs the program.
constexpr u32 kExecSync = 0;   // waits until the program has ended
constexpr u32 kExecAsync = 1;  // returns once it has started; nobody waits for its end

// How a synchronous run ended (OsResultCodes::codeTerminate).
constexpr u32 kTermNormal = 0;  // the program ended itself; codeResult is its exit code
constexpr u32 kTermTrap = 2;    // it ended on a fault of its own (bad access, bad instruction)
constexpr u32 kTermKilled = 3;  // it was ended from outside

struct OsResultCodes {
  u32 codeTerminate;  // kTerm... after a synchronous run; the process id after an asynchronous one
  u32 codeResult;     // the exit code after a synchronous run that ended normally, else 0
};

// Runs program. A name with a drive or a directory ("C:\OS2\SYSLOG.EXE", "BIN\X.EXE") names
// the file itself; a bare name is looked for in the current directory and then in each
// directory of the station's PATH, in order. The name carries its extension; none is added.
// args is the argument block: the program name, NUL, the argument text, NUL, NUL (null: no
// arguments); the program receives the argument text split at blanks. env must be null: the
// program inherits the caller's environment, which is the station's. An asynchronous child
// is reaped when it ends, so none is left behind. On failure, the name of what could not be
// started goes to failName (at most failLen bytes with its zero). Fails with
// kErrorFileNotFound when no directory holds the program, kErrorPathNotFound when a directory
// of a given path is missing, kErrorBadExeFormat when the file is no program,
// kErrorAccessDenied when it may not be run, kErrorNotSupported for an environment block,
// kErrorInvalidFunction for an unknown execFlag.
ApiRet OsExecPgm(char* failName, u32 failLen, u32 execFlag, const char* args, const char* env,
                 OsResultCodes* result, const char* program);
