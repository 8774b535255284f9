// One valid request of every function and type the module answers, as a new station takes
// them, and where each one's string and count fields lie. The seed corpus of the router's fuzz
// target is made from these, and the malformed-request tests cut and fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rassrd/platform/bytes.h"

namespace test {

// A string field of a sample: where it starts and how long its field is (0: up to the end of
// the message).
struct StringField {
  std::size_t offset;
  std::size_t size;
};

struct SampleRequest {
  std::string name;  // a file name for the corpus: "settings-query"
  std::vector<std::uint8_t> message;
  std::vector<StringField> strings;
  // Offset of a u16 entry count, or 0 when the request has none.
  std::size_t count = 0;
  std::size_t entry_size = 0;
};

namespace samples {

inline void Put8(std::vector<std::uint8_t>& m, std::size_t at, std::uint8_t v) {
  if (m.size() < at + 1) m.resize(at + 1, 0);
  m[at] = v;
}
inline void Put16(std::vector<std::uint8_t>& m, std::size_t at, std::uint16_t v) {
  if (m.size() < at + 2) m.resize(at + 2, 0);
  PutU16(m.data() + at, v);
}
inline void Put32(std::vector<std::uint8_t>& m, std::size_t at, std::uint32_t v) {
  if (m.size() < at + 4) m.resize(at + 4, 0);
  PutU32(m.data() + at, v);
}
// The text and its zero at offset.
inline void PutString(std::vector<std::uint8_t>& m, std::size_t at, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) Put8(m, at + i, static_cast<std::uint8_t>(s[i]));
  Put8(m, at + s.size(), 0);
}
// The 10-byte header of a request (class 1) with body room up to size bytes; the length
// field is set by Finish.
inline std::vector<std::uint8_t> Header(std::uint8_t type, std::uint16_t function,
                                        std::size_t size = 10) {
  std::vector<std::uint8_t> m(size, 0);
  m[0] = type;
  m[1] = 1;
  Put16(m, 2, 0x5A5A);
  Put16(m, 6, function);
  return m;
}
inline std::vector<std::uint8_t> Finish(std::vector<std::uint8_t> m) {
  Put16(m, 8, static_cast<std::uint16_t>(m.size()));
  return m;
}

inline SampleRequest SettingsChange(const std::string& name, std::uint8_t subcommand) {
  std::vector<std::uint8_t> m = Header(1, 1, 153);
  m[10] = subcommand;
  StringField field{};
  if (subcommand == 1) {
    m[11] = 0x06;  // the DCP and SMI hooks on
  } else if (subcommand == 2) {
    m[13] = 2;
    Put32(m, 17, 0x00010203);
    PutString(m, 25, "C:\\RAS\\AUDIT.LOG");
    field = {25, 64};
  } else {
    m[12] = 1;
    m[14] = 1;
    Put16(m, 15, 0x0100);
    PutString(m, 89, "SYSLOG.EXE");
    field = {89, 64};
  }
  SampleRequest s{name, Finish(m), {}};
  if (field.offset != 0) s.strings.push_back(field);
  return s;
}

inline SampleRequest Chunk0(const std::string& name, const std::string& file) {
  std::vector<std::uint8_t> m = Header(3, 7, 12);
  PutString(m, 12, file);
  return {name, Finish(m), {{12, 0}}};
}

}  // namespace samples

inline std::vector<SampleRequest> SampleRequests() {
  using namespace samples;
  std::vector<SampleRequest> all;
  all.push_back({"settings-query", Finish(Header(5, 1)), {}});
  all.push_back(SettingsChange("settings-audit-switch", 1));
  all.push_back(SettingsChange("settings-audit-path", 2));
  all.push_back(SettingsChange("settings-program", 3));
  all.push_back({"station-query", Finish(Header(5, 2)), {}});
  {
    std::vector<std::uint8_t> m = Header(6, 2, 11);
    m[10] = 1;
    PutString(m, 11, "C:\\NIR\\SAMPLE.XFR");
    all.push_back({"transfer-file", Finish(m), {{11, 0}}});
  }
  all.push_back({"state-list-query", Finish(Header(5, 5)), {}});
  {
    // Two entries of the new station's state list: one switched on, one off.
    std::vector<std::uint8_t> m = Header(1, 5, 22 + 2 * 44);
    Put16(m, 14, 1);
    Put16(m, 16, 3);
    Put16(m, 20, 2);
    Put32(m, 22 + 38, 0x00010003);
    Put16(m, 22 + 42, 1);
    Put32(m, 22 + 44 + 38, 0x00010001);
    Put16(m, 22 + 44 + 42, 0);
    SampleRequest s{"state-list-update", Finish(m), {}};
    s.count = 20;
    s.entry_size = 44;
    all.push_back(s);
  }
  {
    std::vector<std::uint8_t> m = Header(6, 5, 11);
    m[10] = 1;
    PutString(m, 11, "C:\\NIR\\STATES.LST");
    all.push_back({"state-list-save", Finish(m), {{11, 0}}});
  }
  all.push_back({"item-list-query", Finish(Header(5, 6)), {}});
  {
    std::vector<std::uint8_t> m = Header(1, 6, 15);
    Put32(m, 10, 0x00000101);
    m[14] = 1;
    PutString(m, 15, "C:\\NIR\\ITEMS.LST");
    all.push_back({"item-list-save", Finish(m), {{15, 0}}});
  }
  all.push_back({"file-list", Finish(Header(5, 7)), {}});
  all.push_back(Chunk0("chunk-message-log", "Message Log"));
  all.push_back(Chunk0("chunk-error-log", "Error Log"));
  all.push_back(Chunk0("chunk-path", "C:\\CONFIG.SYS"));
  {
    std::vector<std::uint8_t> m = Header(3, 7, 12);
    Put16(m, 10, 1);
    all.push_back({"chunk-next", Finish(m), {}});
  }
  return all;
}

}  // namespace test
