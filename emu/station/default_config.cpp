#include <string>

#include "emu/os/faults.h"
#include "emu/station/config.h"

namespace emu {
namespace {

constexpr const char* kHead = R"(# station.toml: the configuration of an emulated OS/2 station.
#
# Written by "puxstation init"; "puxstation check" reads it and lists any problem. Every key
# may be left out and then has the value shown here. A table that is given ([drives],
# [environment], [file_classes]) replaces its default list as a whole. Other parts of the
# station may add tables of their own below.

# Drives: letter = folder on this machine, relative to the station folder or absolute.
[drives]
C = "drives/C"

# The environment of every process of the station, as OS/2 semicolon lists of OS/2 paths:
# PATH finds programs (SYSLOG.EXE), DPATH data files (the system error log LOG0001.DAT),
# LIBPATH modules.
[environment]
PATH = 'C:\OS2;C:\NIR\BIN'
DPATH = 'C:\OS2\SYSTEM;C:\NIR'
LIBPATH = 'C:\NIR\DLL'

# Country code and code page. The code pages 932, 936, 949 and 950 are double-byte and give
# lead-byte ranges; every other code page has none.
[country]
country = 1
codepage = 437

# File classes: the OS/2 directory where the suite keeps each class of file. Class 0x0002
# is the suite's home directory and must be present.
[file_classes]
"0x0001" = 'C:\NIR'      # the *.CXD data files
"0x0002" = 'C:\NIR'      # the suite's home directory (PUXLOCAL.INI, PUX.DAT)
"0x0004" = 'C:\IBMCOM'   # PROTOCOL.INI
"0x0008" = 'C:\'         # CONFIG.SYS
"0x0040" = 'C:\IBMLAN'   # NETWORK.INI
"0x0200" = 'C:\NIR'      # PUXNET.INI
"0x0800" = 'C:\IBMCOM'   # LANTRAN.LOG

# Upper bounds in milliseconds for the waits of the station's processes (sleeps and mutex
# time-outs); 0 keeps every wait as long as asked. Tests shorten them.
[waits]
max_sleep_ms = 0
max_mutex_wait_ms = 0

# The suite's workstation list, in list order: name (up to 16 characters), node (up to 13;
# the transfer file keeps 11) and active (false: listed, but not reported).
[[workstations]]
name = "TELLER01"
node = "NIRWS01"
[[workstations]]
name = "TELLER02"
node = "NIRWS02"
[[workstations]]
name = "BACKOFFICE"
node = "NIRWS03"
active = false
[[workstations]]
name = "MANAGER"
node = "NIRWS04"

# The SRD's answers: the unit identifiers it reports (12 characters each) and the return
# code of the unit query.
[srd]
units = ["UNIT-0001-AB", "UNIT-0002-CD", "UNIT-0003-EF"]
unit_query_rc = 0

# The suite's file services: its version (up to 10 characters) and the return codes of the
# two services that write the work file PUXCDFXG.DAT (nonzero: nothing is written).
[cdfxf]
version = "NIR 4.1.3"
write_ppat_rc = 0
write_obrin_rc = 0

# Faults: each [[faults]] entry makes the nth call of one operation fail with an OS/2 return
# code, in every process that opens the station.
#
# [[faults]]
# op = "open"            # the operation (list below)
# nth = 1                # 1 = its first call after the process opened the station
# code = 5               # the return code (5: access denied)
# every_after = false    # true: every later call fails too
#
)";

std::string Build() {
  std::string text = kHead;
  std::string line = "# Operations:";
  for (unsigned i = 0; i < static_cast<unsigned>(FaultOp::Count); ++i) {
    const std::string name(FaultOpName(static_cast<FaultOp>(i)));
    if (line.size() + name.size() + 2 > 92) {
      text += line + "\n";
      line = "#  ";
    }
    line += " " + name;
    if (i + 1 < static_cast<unsigned>(FaultOp::Count)) line += ",";
  }
  text += line + ".\n";
  return text;
}

}  // namespace

const std::string& DefaultConfigText() {
  static const std::string text = Build();
  return text;
}

}  // namespace emu
