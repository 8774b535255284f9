// Tests of function 2 on a temporary station: the suite's doubles reset, workstations and
// unit identifiers made to order, and another process that holds the workstation mutex.
#pragma once

#include <string>
#include <vector>

#include "emu/os/faults.h"
#include "rassrd/platform/types.h"
#include "tests/doubles/srd_doubles.h"
#include "tests/doubles/station_doubles.h"
#include "tests/module/module_fixture.h"

namespace test {

class StationInfoTest : public ModuleTest {
 protected:
  StationInfoTest() {
    doubles::ResetSrd();
    doubles::ResetStation();
  }
  ~StationInfoTest() override { FaultClearAll(); }

  // Caps the station's mutex waits at ms and returns to the home directory.
  void CapMutexWaits(unsigned ms);
};

// Workstation number i: dataA "Annn-" and 19 letters (24 bytes), dataB "Bnnn-" and 9 digits
// (14 bytes), so a copy of a wrong width or from a wrong offset shows.
doubles::Workstation Ws(unsigned i, bool active = true);
// Workstations 1..n, active as the pattern says (cycled).
std::vector<doubles::Workstation> Stations(unsigned n, const std::vector<bool>& active = {true});
// n unit identifiers of 12 characters, "UNITnnnnnnnn".
std::vector<std::string> Units(unsigned n);

// The handle the next open of a mutex gets: it grows when a request leaves a handle open.
u32 NextMutexHandle();
// Whether another thread can take the workstation mutex at once.
bool WorkstationMutexFree();

// Another process of the station that takes the workstation mutex, holds it for hold_ms and
// releases it, or ends holding it when hold_ms is 0. The constructor returns once it is held.
class MutexHolder {
 public:
  explicit MutexHolder(unsigned hold_ms);
  ~MutexHolder();
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;

 private:
  int pid_ = -1;
};

}  // namespace test
