#include "rassrd/platform/bytes.h"
#include "tests/module/transfer_expect.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace test {
namespace {

void PutLe(std::string& s, std::size_t at, u32 v, int width) {
  if (width == 2) {
    PutU16At(&s, at, static_cast<u16>(v));
  } else {
    PutU32At(&s, at, v);
  }
}

struct Fixed {
  const char* name;
  const char* os2;
};
constexpr Fixed kFixed[] = {
    {"CONFIG.SYS", "C:\\CONFIG.SYS"},           {"PROTOCOL.INI", "C:\\IBMCOM\\PROTOCOL.INI"},
    {"NETWORK.INI", "C:\\IBMLAN\\NETWORK.INI"}, {"PUXLOCAL.INI", "C:\\NIR\\PUXLOCAL.INI"},
    {"PUXNET.INI", "C:\\NIR\\PUXNET.INI"},      {"LANTRAN.LOG", "C:\\IBMCOM\\LANTRAN.LOG"},
};

}  // namespace

TransferTest::TransferTest() {
  doubles::SrdState().class_dirs = {
      {0x0001, "C:\\NIR\\"},    {0x0002, "C:\\NIR\\"}, {0x0004, "C:\\IBMCOM\\"}, {0x0008, "C:\\"},
      {0x0040, "C:\\IBMLAN\\"}, {0x0200, "C:\\NIR\\"}, {0x0800, "C:\\IBMCOM\\"}};
  doubles::StationState().workstations = Stations(3, {true, false});
  doubles::SrdState().unit_ids = Units(2);
}

int TransferTest::Build(const std::string& path, u8 overwrite) {
  const Reply r = Direct(BuildRequest(path, overwrite));
  if (!r.answered) return -1;
  EXPECT_EQ(r.bytes.size(), 10U);
  EXPECT_EQ(r.bytes[0], 6);
  EXPECT_EQ(r.bytes[1], 2);
  EXPECT_EQ(Get16(r.bytes, 6), 2);
  EXPECT_TRUE(r.beyond_untouched);
  return Get16(r.bytes, 4);
}

std::string TransferTest::HostOf(const std::string& os2) { return station().Host(os2.substr(3)); }

std::vector<Section> TransferTest::SectionsNow() {
  std::vector<Section> out;
  for (const Fixed& f : kFixed) {
    const std::string host = HostOf(f.os2);
    out.push_back({f.name, std::filesystem::exists(host) ? ReadHost(host) : ""});
  }
  std::vector<std::string> cxd;
  for (const auto& e : std::filesystem::directory_iterator(station().Host("NIR"))) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.size() > 4 && name.substr(name.size() - 4) == ".CXD")
      cxd.push_back(name);
  }
  std::sort(cxd.begin(), cxd.end());
  if (cxd.size() > 10) cxd.resize(10);
  for (const std::string& name : cxd)
    out.push_back({name, ReadHost(station().Host("NIR/" + name))});
  const auto& s = doubles::StationState();
  if (s.ppat_rc == 0) out.push_back({"PPAT.DAT", s.ppat_data});
  if (s.obrin_rc == 0) out.push_back({"OBRIN.DAT", s.obrin_data});
  return out;
}

Bytes BuildRequest(const std::string& path, u8 overwrite) {
  Bytes body(path.size() + 2, 0);  // the flag, the path and its zero
  body[0] = overwrite;
  std::copy(path.begin(), path.end(), body.begin() + 1);
  return Message(6, 2, body);
}

std::string Banner(const std::string& name) {
  std::string b = "\r\n" + std::string(80, '*') + "\r\n";
  std::string field = name.substr(0, 13);
  field.resize(14, '\0');
  return b + field + "\r\n";
}

std::string AsCollected(std::string bytes) {
  for (std::size_t end = 1024; end - 1024 < bytes.size(); end += 1024) {
    const std::size_t last = std::min(end, bytes.size()) - 1;
    if (bytes[last] == '\x1A') bytes[last] = 0;
  }
  return bytes;
}

std::string ExpectedFile(const std::vector<doubles::Workstation>& taken,
                         const std::vector<std::string>& units,
                         const std::vector<Section>& sections, unsigned cxd_count) {
  std::string f(56, '\0');
  f.replace(0, 10, "TESTVER 01");
  const auto w = static_cast<u32>(taken.size());
  const auto n = static_cast<u32>(units.size());
  PutLe(f, 38, w, 2);
  PutLe(f, 40, 56, 4);
  PutLe(f, 44, n, 2);
  PutLe(f, 46, 56 + 17 * w, 4);
  PutLe(f, 50, 6 + cxd_count, 2);
  PutLe(f, 52, 56 + 17 * w + 12 * n, 4);
  for (const auto& ws : taken) f += ws.data_a.substr(0, 17) + ws.data_b.substr(0, 11);
  for (const auto& u : units) f += u;
  for (const Section& s : sections) f += Banner(s.name) + AsCollected(s.contents);
  return f;
}

std::vector<std::size_t> ExpectedWrites(const std::vector<doubles::Workstation>& taken,
                                        const std::vector<std::string>& units,
                                        const std::vector<Section>& sections) {
  std::vector<std::size_t> writes = {56};
  for (std::size_t i = 0; i < taken.size(); ++i) writes.insert(writes.end(), {17, 11});
  writes.insert(writes.end(), units.size(), 12);
  for (const Section& s : sections) {
    writes.push_back(100);
    for (std::size_t at = 0; at < s.contents.size(); at += 1024)
      writes.push_back(std::min<std::size_t>(1024, s.contents.size() - at));
  }
  return writes;
}

std::string ReadHost(const std::string& host) {
  std::ifstream f(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteHost(const std::string& host, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
}

std::string WithoutTimestamp(std::string file) {
  if (file.size() < 22) return file;
  const std::string stamp = file.substr(10, 12);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos)
      << "the timestamp is 12 digits";
  file.replace(10, 12, std::string(12, '\0'));
  return file;
}

}  // namespace test
