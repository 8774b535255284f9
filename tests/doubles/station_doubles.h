// Programmable doubles of the workstation list (WS_List_Man_Read) and the suite's file
// services (get_nir_version, write_PPAT, write_obrin), for the module's tests.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace doubles {

struct Workstation {
  bool active = true;
  std::string data_a;  // bytes from offset 22 (24 at most)
  std::string data_b;  // bytes from offset 98 (14 at most)
};

struct StationSuite {
  std::mutex lock;
  // The list WS_List_Man_Read returns, laid out anew in tiled memory at each call: entries of
  // 128 bytes whose bytes not set here are 0xCC, linked through offset 112.
  std::vector<Workstation> workstations;
  unsigned list_reads = 0;
  // When set, each read checks from another thread that the workstation mutex is owned, and
  // counts the reads that found it free.
  bool check_mutex_owned = false;
  unsigned reads_without_mutex = 0;
  std::string version = "TESTVER 01";  // the 10 bytes get_nir_version writes
  u16 ppat_rc = 0;
  u16 obrin_rc = 0;
  std::string ppat_data = "PPAT DATA\r\n";  // written to PUXCDFXG.DAT when ppat_rc is 0
  std::string obrin_data = "OBRIN DATA\r\n";
  // When set, each service writes its data followed by the number of its call ("... 3").
  bool number_calls = false;
  unsigned ppat_calls = 0;
  unsigned obrin_calls = 0;
  // Runs inside write_PPAT before it writes (tests look at the build in progress here).
  std::function<void()> on_write_ppat;
  std::vector<std::string> order;  // "WS_List_Man_Read", "get_nir_version", "write_PPAT", ...
};

StationSuite& StationState();
void ResetStation();
std::vector<std::string> StationOrder();

}  // namespace doubles
