// OsExecPgm: a program of the station runs as a host process started with posix_spawn. It
// inherits the caller's standard handles and host environment, and finds the caller's station
// through PUXRAS_STATION, as every program of the station does; opening the station gives it
// the station's own environment (PATH, DPATH, ...), which is what an OS/2 child inherits.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emu/os/child_reaper.h"
#include "emu/os/faults.h"
#include "emu/os/posix_error.h"
#include "emu/os/program_search.h"
#include "emu/station/station.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_programs.h"

extern char** environ;

namespace {

constexpr char kStationVariable[] = "PUXRAS_STATION";

// The block's program name, then the words of the argument text.
std::vector<std::string> Arguments(const char* args, const char* program) {
  if (args == nullptr) return {program};
  std::vector<std::string> argv{args};
  std::string word;
  for (const char* c = args + std::strlen(args) + 1; *c != '\0'; ++c) {
    if (*c == ' ' || *c == '\t') {
      if (!word.empty()) argv.push_back(word);
      word.clear();
    } else {
      word += *c;
    }
  }
  if (!word.empty()) argv.push_back(word);
  return argv;
}

// This process's host environment, with the station variable naming this process's station.
std::vector<std::string> Environment() {
  const std::string prefix = std::string(kStationVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  if (emu::StationIsOpen()) env.push_back(prefix + emu::StationDir());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

void PutFailName(char* failName, u32 failLen, const char* program) {
  if (failName == nullptr || failLen == 0) return;
  const std::size_t n = std::min<std::size_t>(std::strlen(program), failLen - 1);
  std::memcpy(failName, program, n);
  failName[n] = '\0';
}

// A program the host cannot run gets what OS/2 answers for a file that is no program.

OsResultCodes Ended(int status) {
  if (WIFEXITED(status)) return {kTermNormal, static_cast<u32>(WEXITSTATUS(status))};
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const bool trap = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
  return {trap ? kTermTrap : kTermKilled, 0};
}

}  // namespace

ApiRet OsExecPgm(char* failName, u32 failLen, u32 execFlag, const char* args, const char* env,
                 OsResultCodes* result, const char* program) {
  if (ApiRet rc = FaultCheck(FaultOp::ProgramRun)) {
    PutFailName(failName, failLen, program);
    return rc;
  }
  if (execFlag != kExecSync && execFlag != kExecAsync) return kErrorInvalidFunction;
  if (env != nullptr) return kErrorNotSupported;
  emu::ResolvedPath file;
  if (ApiRet rc = emu::FindProgram(program, &file)) {
    PutFailName(failName, failLen, program);
    return rc;
  }
  std::vector<std::string> argv = Arguments(args, program);
  std::vector<std::string> envp = Environment();
  // A new program starts with every signal unblocked and at its default action, whatever the
  // caller's threads block or ignore.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, file.host.c_str(), nullptr, &attr, Pointers(argv).data(),
                              Pointers(envp).data());
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    PutFailName(failName, failLen, program);
    return emu::PosixError(err);
  }
  if (execFlag == kExecAsync) {
    emu::ReapChild(pid);
    *result = {static_cast<u32>(pid), 0};
    return kNoError;
  }
  int status = 0;
  // Without a status (children reaped by the system) the run counts as a normal end.
  *result = emu::WaitChild(pid, &status) ? Ended(status) : OsResultCodes{kTermNormal, 0};
  return kNoError;
}
