#include "emu/station/ras_list_samples.h"

#include <string_view>

namespace emu {
namespace {

// Invented for a sample station. Some groups hold items of different lengths, each group's
// last item the longest, so that the results show the service's layout of such groups.
constexpr std::string_view kStates =
    R"(# The station's state list, kept by the RAS list service PUXRASTD.
# Format: docs/station-config.md, section [raslists].
state-list
words 1 0 3
group PRINTERS
  item 0x00010001 1 PRT01 RECEIPT
  item 0x00010002 1 PRT02 JOURNAL
  item 0x00010003 0 PRT03 PASSBOOK
group UNITS
  item 0x00020001 1 UNIT 01 CASH DRAWER
  item 0x00020002 0 UNIT 02 CARD READER
  item 0x00020003 1 length=48 UNIT 03 PIN PAD
group HOSTS
  item 0x00030001 1 HOSTA01 PRIMARY SESSION
  item 0x00030002 0 HOSTB02 BACKUP SESSION
group AUDIT header=52
group TRACE
  item 0x00050001 0 SRD TRACE
  item 0x00050002 0 length=40 LIST TRACE
)";

constexpr std::string_view kItems =
    R"(# The station's item list, kept by the RAS list service PUXRASTD.
# Format: docs/station-config.md, section [raslists].
item-list
group LOGS
  item 0x00000101 PUX.DAT MESSAGE LOG
  item 0x00000102 LOG0001.DAT SYSTEM LOG
group SETTINGS
  item 0x00000201 PUXLOCAL.INI
  item 0x00000202 PUXNET.INI
  item 0x00000203 length=44 PROTOCOL.INI
group DATA
  item 0x00000301 STATION.CXD
  item 0x00000302 NETWORK.CXD
  item 0x00000303 DISPLAY.CXD
  item 0x00000304 PRINTERS.CXD
)";

// CR LF line ends, as in every list file the service writes.
std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

const std::vector<SampleFile>& RasListSampleFiles() {
  static const std::vector<SampleFile> files = {
      {"lists/states.txt", Crlf(kStates)},
      {"lists/items.txt", Crlf(kItems)},
  };
  return files;
}

}  // namespace emu
