// make_corpus DIR: writes the seed corpus of the fuzz targets into DIR/<target>/.
//   router/          one valid request of every function and type (tests/support/sample_requests.h)
//   frame_reader/    every sample request as a frame on srd.sock, whole, cut and followed by
//                    refused counts, behind the target's two leading bytes
//   transfer_file/   a transfer file the module builds on a temporary station, cut copies, and
//                    the 56 zero bytes a build starts from
//   station_config/  the default station.toml and one that sets every table the station reads
// Files are named for what they hold, so running it again replaces them with the same bytes
// (the transfer file's timestamp aside).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emu/os/tiled_area.h"
#include "emu/station/config.h"
#include "fuzz/direct_call.h"
#include "fuzz/fuzz_station.h"
#include "rassrd/platform/bytes.h"
#include "tests/support/sample_requests.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTransferHeaderSize = 56;
// The header, the records of a new station's three active workstations and three units, and
// part of the first section.
constexpr std::size_t kCutInFirstSection = kTransferHeaderSize + 3 * 28 + 3 * 12 + 150;
// Bytes of a banner kept where a copy is cut inside one.
constexpr std::size_t kBannerPiece = 50;

// Every table of the configuration, each with a value of its own, faults included.
constexpr const char* kFullConfig = R"([drives]
C = "drives/C"
D = '/srv/station-d'
[environment]
PATH = 'C:\OS2;C:\NIR\BIN'
DPATH = 'C:\OS2\SYSTEM;C:\NIR'
LIBPATH = 'C:\NIR\DLL'
KEYBOARD = "GR"
[country]
country = 81
codepage = 932
[file_classes]
"0x0001" = 'C:\NIR'
2 = 'C:\NIR'
"0x0008" = 'D:\'
[waits]
max_sleep_ms = 5
max_mutex_wait_ms = 4294967295
[[workstations]]
name = "TELLER01"
node = "NIRWS01"
[[workstations]]
name = "A NAME LONGER THAN SIXTEEN"
node = "NODE-LONGER-THAN-13"
active = false
[srd]
units = ["UNIT-0001-AB", "SHORT", "UNIT-LONGER-THAN-12"]
unit_query_rc = 7
user_init_rc = 0
[transport]
workers = 2
max_connections = 8
idle_timeout_ms = 1000
[security]
enabled = true
[[security.allow]]
users = ["root", 0]
groups = [0]
functions = [1, 5]
types = [5]
[audit]
dcp_on_rc = 0
smi_off_rc = 2
[cdfxf]
version = "NIR 9.9.9"
write_ppat_rc = 1
[[raslists.answers]]
request = 0x4A
rc = 0x22F0
detail = 7
nth = 2
every_after = true
[[faults]]
op = "mutex_request"
code = 640
nth = 2
every_after = true
[[faults]]
op = "open"
code = 5
)";

bool Write(const fs::path& file, const void* bytes, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

bool Write(const fs::path& file, const std::string& text) {
  return Write(file, text.data(), text.size());
}

void PutCount(std::string* s, std::uint32_t v) { AppendU32(s, v); }

// The frame reader target's input: how many frames one read may take, where the bytes split
// into two arrivals (in 256ths), then the stream.
void WriteFrameSeeds(const fs::path& dir, const std::vector<test::SampleRequest>& samples,
                     bool* ok) {
  std::string stream;
  for (const test::SampleRequest& s : samples) {
    PutCount(&stream, static_cast<std::uint32_t>(4 + s.message.size()));
    PutCount(&stream, 0);  // the prefix, which the host overwrites
    stream.append(s.message.begin(), s.message.end());
  }
  const auto seed = [&](const char* name, char max_frames, char split, const std::string& bytes) {
    *ok &= Write(dir / name, std::string{max_frames, split} + bytes);
  };
  seed("every-request", 64, static_cast<char>(128), stream);
  seed("one-frame-a-read", 1, 0, stream);
  seed("cut-in-last-frame", 64, 7, stream.substr(0, stream.size() - 3));
  std::string small = stream;
  PutCount(&small, 13);
  seed("count-too-small", 64, 64, small);
  std::string large = stream;
  PutCount(&large, 65536);
  seed("count-too-large", 64, static_cast<char>(200), large);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code ec;
  for (const char* target : {"router", "frame_reader", "transfer_file", "station_config"})
    fs::create_directories(dir / target, ec);
  bool ok = true;

  std::vector<test::SampleRequest> samples = test::SampleRequests();
  for (const test::SampleRequest& s : samples)
    ok &= Write(dir / "router" / s.name, s.message.data(), s.message.size());

  WriteFrameSeeds(dir / "frame_reader", samples, &ok);

  fuzz::StationSetUp();
  auto* out = static_cast<std::uint8_t*>(emu::PrivateAlloc(kMaxResponse));
  for (const test::SampleRequest& s : samples) {
    if (s.name == "transfer-file") fuzz::DirectCall(s.message.data(), s.message.size(), out);
  }
  emu::PrivateFree(out);
  const std::string xfer = ReadFile(fuzz::StationFolder() + "/drives/C/NIR/SAMPLE.XFR");
  if (xfer.size() < kCutInFirstSection) {
    std::fprintf(stderr, "make_corpus: the module built no transfer file\n");
    return 1;
  }
  ok &= Write(dir / "transfer_file" / "complete.xfr", xfer);
  ok &= Write(dir / "transfer_file" / "header-only.xfr", xfer.substr(0, kTransferHeaderSize));
  ok &=
      Write(dir / "transfer_file" / "cut-in-first-section.xfr", xfer.substr(0, kCutInFirstSection));
  ok &= Write(dir / "transfer_file" / "cut-in-last-banner.xfr",
              xfer.substr(0, xfer.rfind("\r\n" + std::string(80, '*') + "\r\n") + kBannerPiece));
  ok &= Write(dir / "transfer_file" / "zero-header.xfr", std::string(kTransferHeaderSize, '\0'));

  ok &= Write(dir / "station_config" / "default.toml", emu::DefaultConfigText());
  ok &= Write(dir / "station_config" / "every-table.toml", kFullConfig);
  if (!ok) {
    std::fprintf(stderr, "make_corpus: cannot write into %s\n", dir.c_str());
    return 1;
  }
  std::printf("corpus written to %s\n", dir.c_str());
  return 0;
}
