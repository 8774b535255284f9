// The suite's file services (PUXCDFXF) beside get_fullpath: the suite's version, and the two
// services that write station data to the work file PUXCDFXG.DAT in the caller's current
// directory. Their answers come from the configuration:
//
//   [cdfxf]
//   version = "NIR 4.1.3"   # what get_nir_version writes: up to 10 characters, zero-padded
//   write_ppat_rc = 0       # nonzero: write_PPAT returns it and writes nothing
//   write_obrin_rc = 0      # likewise for write_obrin
//
// write_PPAT writes the workstation parameter table (every [[workstations]] entry), and
// write_obrin the branch information (version, [srd] units, file classes), as CR LF text
// ending with the end-of-text byte 0x1A. A work file that cannot be written gives the OS/2
// code of the failure.
#pragma once

#include <string>

namespace emu {

// The work file's contents as the services write them for the open station.
std::string PpatText();
std::string ObrinText();

}  // namespace emu
