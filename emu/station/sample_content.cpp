#include "emu/station/sample_content.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "emu/station/ras_list_samples.h"
#include "rassrd/platform/bytes.h"

namespace emu {
namespace {

// Every text below is invented for a sample station; none comes from a real installation.

constexpr std::string_view kConfigSys =
    R"(REM CONFIG.SYS of an invented sample station (made by puxstation init)
IFS=C:\OS2\HPFS.IFS /CACHE:512 /CRECL:4 /AUTOCHECK:C
PROTSHELL=C:\OS2\PMSHELL.EXE
SET COMSPEC=C:\OS2\CMD.EXE
LIBPATH=.;C:\OS2\DLL;C:\NIR\DLL;
SET PATH=C:\OS2;C:\OS2\SYSTEM;C:\NIR\BIN;
SET DPATH=C:\OS2\SYSTEM;C:\NIR;
SET NIRDIR=C:\NIR
BUFFERS=60
DISKCACHE=1024,LW
MAXWAIT=3
MEMMAN=SWAP,PROTECT
SWAPPATH=C:\OS2\SYSTEM 2048 4096
THREADS=256
COUNTRY=001,C:\OS2\SYSTEM\COUNTRY.SYS
CODEPAGE=437,850
DEVICE=C:\IBMCOM\PROTMAN.OS2 /I:C:\IBMCOM
DEVICE=C:\IBMCOM\MACS\SAMPLTOK.OS2
DEVICE=C:\IBMCOM\PROTOCOL\NETBEUI.OS2
RUN=C:\IBMCOM\PROTOCOL\NETBIND.EXE
RUN=C:\NIR\BIN\PUXSTART.EXE /STATION:STN01
)";

constexpr std::string_view kProtocolIni =
    R"(; PROTOCOL.INI of an invented sample station (made by puxstation init)
[PROT_MAN]
   DRIVERNAME = PROTMAN$

[NETBEUI_nif]
   DriverName = netbeui$
   Bindings = SAMPLTOK_nif
   SESSIONS = 40
   NCBS = 95

[SAMPLTOK_nif]
   DriverName = SAMPLTK$
   ADAPTER = "PRIMARY"
   NETADDRESS = "400000000014"
   MAXTRANSMITS = 6
)";

constexpr std::string_view kNetworkIni =
    R"(; NETWORK.INI of an invented sample station (made by puxstation init)
[networks]
   net1 = NETBEUI$,0,LM10,34,50,14

[requester]
   computername = STN01
   domain = SAMPLEDOM
   wrkservices = MESSENGER
   maxcmds = 16
   numworkbuf = 15
)";

constexpr std::string_view kPuxLocalIni =
    R"(; PUXLOCAL.INI of an invented sample station (made by puxstation init)
[station]
   name = STN01
   branch = 014
   home = C:\NIR

[ras]
   messagelog = C:\NIR\PUX.DAT
   auditpath = C:\RAS\AUDIT
   tracebuffer = 64
)";

constexpr std::string_view kPuxNetIni =
    R"(; PUXNET.INI of an invented sample station (made by puxstation init)
[srd]
   mailslots = 32
   retries = 3
   timeout = 30

[hosts]
   primary = HOSTA01
   backup = HOSTB02
)";

constexpr std::string_view kLantranLog =
    R"(LAN transport log of an invented sample station (made by puxstation init)
Transport starting.
Adapter 0: token ring, 16 Mbit/s, address 400000000014.
NETBEUI bound to adapter 0.
Sessions 40, command blocks 95, names 21.
Name STN01 added to the network.
Transport ready.
)";

constexpr std::string_view kStationCxd =
    R"(* STATION.CXD: station data of an invented sample station
STATION    STN01
BRANCH     014
LOCATION   SECOND FLOOR, DESK 7
UNITS      3
OPERATORS  2
)";

constexpr std::string_view kNetworkCxd =
    R"(* NETWORK.CXD: network data of an invented sample station
ADAPTER    0  TOKEN RING  16
ADDRESS    400000000014
HOST       HOSTA01  PRIMARY
HOST       HOSTB02  BACKUP
)";

constexpr std::string_view kDisplayCxd =
    R"(* DISPLAY.CXD: display data of an invented sample station
MODE       80X25
COLOURS    16
CODEPAGE   437
)";

// One message-log line: time, message number and text.
struct LogLine {
  const char* time;
  const char* id;
  const char* text;
};

constexpr std::array<LogLine, 36> kMessages = {{
    {"08:00:02", "PUX0001I", "Suite starting on station STN01."},
    {"08:00:03", "PUX0010I", "Home directory C:\\NIR."},
    {"08:00:03", "PUX0011I", "Settings read from C:\\NIR\\PUXLOCAL.INI."},
    {"08:00:04", "PUX0120I", "SRD service started."},
    {"08:00:04", "PUX0121I", "Mailslot \\WKS\\RAS registered."},
    {"08:00:05", "PUX0200I", "Workstation list created, 4 entries."},
    {"08:00:06", "PUX0301I", "Unit 01 online."},
    {"08:00:06", "PUX0301I", "Unit 02 online."},
    {"08:00:07", "PUX0302W", "Unit 03 did not answer; retrying."},
    {"08:00:12", "PUX0301I", "Unit 03 online."},
    {"08:01:40", "PUX0400I", "Operator 1 signed on."},
    {"08:15:22", "PUX0410I", "Host HOSTA01 connected."},
    {"08:15:23", "PUX0411I", "Session 1 to HOSTA01 opened."},
    {"09:02:51", "PUX0520W", "Printer PRT02 out of paper."},
    {"09:05:10", "PUX0521I", "Printer PRT02 ready."},
    {"09:30:00", "PUX0600I", "RAS settings queried by HOSTA01."},
    {"09:30:01", "PUX0601I", "RAS settings changed by HOSTA01."},
    {"10:12:44", "PUX0710E", "Host HOSTA01 lost; switching to HOSTB02."},
    {"10:12:49", "PUX0410I", "Host HOSTB02 connected."},
    {"10:12:50", "PUX0411I", "Session 1 to HOSTB02 opened."},
    {"10:40:05", "PUX0402I", "Operator 2 signed on."},
    {"11:00:00", "PUX0610I", "Diagnostic transfer file requested."},
    {"11:00:03", "PUX0611I", "Diagnostic transfer file C:\\NIR\\XFER01.DAT written."},
    {"11:20:17", "PUX0302W", "Unit 02 did not answer; retrying."},
    {"11:20:22", "PUX0301I", "Unit 02 online."},
    {"12:00:00", "PUX0800I", "Midday totals written."},
    {"13:14:09", "PUX0520W", "Printer PRT01 cover open."},
    {"13:14:40", "PUX0521I", "Printer PRT01 ready."},
    {"14:45:31", "PUX0620I", "File list requested by HOSTB02."},
    {"14:45:33", "PUX0621I", "Message Log sent to HOSTB02."},
    {"15:30:00", "PUX0410I", "Host HOSTA01 connected."},
    {"16:58:12", "PUX0403I", "Operator 2 signed off."},
    {"17:02:40", "PUX0403I", "Operator 1 signed off."},
    {"17:05:00", "PUX0801I", "Day totals written."},
    {"17:05:02", "PUX0121I", "Mailslot \\WKS\\RAS closed."},
    {"17:05:03", "PUX0002I", "Suite stopped on station STN01."},
}};

std::string Crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string MessageLog() {
  std::string out;
  for (const LogLine& l : kMessages) {
    out += "03/14/96 ";
    out += l.time;
    out += ' ';
    out += l.id;
    out += ' ';
    out += l.text;
    out += "\r\n";
  }
  return out;
}

// Printer definitions, long enough to take three 1,024-byte blocks, and ending with the
// end-of-text mark (0x1A) that old editors wrote.
std::string PrintersCxd() {
  std::string out = Crlf("* PRINTERS.CXD: printers of an invented sample station\n");
  static constexpr std::array<const char*, 4> kKinds = {"RECEIPT", "JOURNAL", "PASSBOOK", "REPORT"};
  char line[96];
  for (unsigned i = 1; i <= 40; ++i) {
    std::snprintf(line, sizeof line, "PRINTER    PRT%02u  %-8s  PORT LPT%u  WIDTH %3u  LPI %u\r\n",
                  i, kKinds[i % kKinds.size()], 1 + i % 3, 40 + 8 * (i % 12), 6 + 2 * (i % 2));
    out += line;
  }
  out += '\x1A';
  return out;
}

// A binary error log: a header, then fixed-size records (time, originator, severity, code)
// each with some bytes of made-up detail.
std::string SystemErrorLog() {
  static constexpr std::array<const char*, 5> kOriginators = {"PUXCPSRD", "NETBEUI ", "SAMPLTOK",
                                                              "PUXSTART", "HPFS    "};
  constexpr unsigned kRecords = 48;
  constexpr unsigned kRecordSize = 80;
  std::string out = "SAMPLE ERROR LOG";
  AppendU16(&out, 1);
  AppendU16(&out, kRecords);
  AppendU32(&out, kRecordSize);
  out.append(8, '\0');
  std::uint32_t seed = 0x1994u;
  for (unsigned i = 0; i < kRecords; ++i) {
    const std::size_t start = out.size();
    AppendU16(&out, kRecordSize);
    AppendU16(&out, static_cast<u16>(0x0100 + i % 4));
    AppendU32(&out, 826790400u + 600u * i);  // 14 March 1996 onwards, every ten minutes
    out += kOriginators[i % kOriginators.size()];
    AppendU16(&out, static_cast<u16>(i % 7 == 0 ? 3 : 1));
    AppendU32(&out, 0x00010000u * (i % 9) + 0x20 + i);
    while (out.size() < start + kRecordSize) {
      seed = seed * 1103515245u + 12345u;
      out.push_back(static_cast<char>(seed >> 24));
    }
  }
  return out;
}

std::vector<SampleFile> Build() {
  return {
      {"drives/C/CONFIG.SYS", Crlf(kConfigSys)},
      {"drives/C/IBMCOM/PROTOCOL.INI", Crlf(kProtocolIni)},
      {"drives/C/IBMCOM/LANTRAN.LOG", Crlf(kLantranLog)},
      {"drives/C/IBMLAN/NETWORK.INI", Crlf(kNetworkIni)},
      {"drives/C/NIR/PUXLOCAL.INI", Crlf(kPuxLocalIni)},
      {"drives/C/NIR/PUXNET.INI", Crlf(kPuxNetIni)},
      {"drives/C/NIR/STATION.CXD", Crlf(kStationCxd)},
      {"drives/C/NIR/PRINTERS.CXD", PrintersCxd()},
      {"drives/C/NIR/NETWORK.CXD", Crlf(kNetworkCxd)},
      {"drives/C/NIR/DISPLAY.CXD", Crlf(kDisplayCxd)},
      {"drives/C/NIR/PUX.DAT", MessageLog()},
      {"drives/C/OS2/SYSTEM/LOG0001.DAT", SystemErrorLog()},
  };
}

}  // namespace

const std::vector<SampleFile>& SampleFiles() {
  static const std::vector<SampleFile> files = [] {
    std::vector<SampleFile> all = Build();
    const std::vector<SampleFile>& lists = RasListSampleFiles();
    all.insert(all.end(), lists.begin(), lists.end());
    return all;
  }();
  return files;
}

const std::vector<std::string>& SampleFolders() {
  static const std::vector<std::string> folders = {
      "drives",
      "drives/C",
      "drives/C/OS2",
      "drives/C/OS2/SYSTEM",
      "drives/C/IBMCOM",
      "drives/C/IBMLAN",
      "drives/C/NIR",
      "drives/C/NIR/BIN",
      "drives/C/NIR/DLL",
      "drives/C/RAS",
      "shm",
      "log",
      "lists",
  };
  return folders;
}

}  // namespace emu
