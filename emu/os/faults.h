// Fault injection at the platform boundary: make the k-th call of an operation fail with a
// chosen return code. Off unless a test or the station configuration arms it; the check is
// one relaxed atomic load when nothing is armed.
#pragma once

#include <atomic>
#include <string_view>

#include "rassrd/platform/types.h"

enum class FaultOp : unsigned {
  Open,
  Read,
  Write,
  Seek,
  Close,
  Copy,
  Delete,
  PathInfo,
  SearchPath,
  FindFirst,
  FindNext,
  CurrentDir,
  MutexOpen,
  MutexRequest,
  MutexRelease,
  SemOpen,
  SemClear,
  SharedMem,
  AllocMem,
  ProgramRun,
  LoadModule,
  QueryProc,
  DateTime,
  SuiteAlloc,
  Count
};

// Name of an operation as the configuration writes it ("open", "mutex_request", ...).
std::string_view FaultOpName(FaultOp op);
// The operation with that name; false when there is none.
bool FaultOpFromName(std::string_view name, FaultOp* op);

// Arms op: its nth call from now (1 = the next one) returns code; with every_after, every
// later call fails too. Arming again replaces the earlier setting.
void FaultArm(FaultOp op, unsigned nth, ApiRet code, bool every_after = false);
// Disarms every operation and resets the call counters.
void FaultClearAll();
// Armed slots plus one while counting is on (faults.cpp).
extern std::atomic<unsigned> g_faults_armed;
// FaultCheck once something is armed or counted.
ApiRet FaultCheckArmed(FaultOp op);
// Called at the top of each operation: returns 0, or the code this call must fail with.
// Inline: every emulated call asks, and nearly always nothing is armed.
inline ApiRet FaultCheck(FaultOp op) {
  return g_faults_armed.load(std::memory_order_relaxed) == 0 ? 0 : FaultCheckArmed(op);
}
// Number of calls of op since it was last armed or cleared (counted only while armed or
// while counting was turned on with FaultCount).
unsigned FaultCalls(FaultOp op);
// Counts calls of every operation without failing any (for finding k's upper bound).
void FaultCount(bool on);
