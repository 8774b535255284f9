// One valid request of every function and type the module answers, as a new station takes
// them, and where each one's string and count fields lie. The seed corpus of the router's fuzz
// target is made from these, and the malformed-request tests cut and fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/message_bytes.h"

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

// The correlation of every sample.
inline constexpr std::uint16_t kSampleCorrelation = 0x5A5A;

inline SampleRequest SettingsChange(const std::string& name, std::uint8_t subcommand) {
  std::vector<std::uint8_t> m = Header(1, 1, 153, kSampleCorrelation);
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
  std::vector<std::uint8_t> m = Header(3, 7, 12, kSampleCorrelation);
  PutString(m, 12, file);
  return {name, Finish(m), {{12, 0}}};
}

}  // namespace samples

inline std::vector<SampleRequest> SampleRequests() {
  using namespace samples;
  std::vector<SampleRequest> all;
  all.push_back({"settings-query", Finish(Header(5, 1, 10, kSampleCorrelation)), {}});
  all.push_back(SettingsChange("settings-audit-switch", 1));
  all.push_back(SettingsChange("settings-audit-path", 2));
  all.push_back(SettingsChange("settings-program", 3));
  all.push_back({"station-query", Finish(Header(5, 2, 10, kSampleCorrelation)), {}});
  {
    std::vector<std::uint8_t> m = Header(6, 2, 11, kSampleCorrelation);
    m[10] = 1;
    PutString(m, 11, "C:\\NIR\\SAMPLE.XFR");
    all.push_back({"transfer-file", Finish(m), {{11, 0}}});
  }
  all.push_back({"state-list-query", Finish(Header(5, 5, 10, kSampleCorrelation)), {}});
  {
    // Two entries of the new station's state list: one switched on, one off.
    std::vector<std::uint8_t> m = Header(1, 5, 22 + 2 * 44, kSampleCorrelation);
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
    std::vector<std::uint8_t> m = Header(6, 5, 11, kSampleCorrelation);
    m[10] = 1;
    PutString(m, 11, "C:\\NIR\\STATES.LST");
    all.push_back({"state-list-save", Finish(m), {{11, 0}}});
  }
  all.push_back({"item-list-query", Finish(Header(5, 6, 10, kSampleCorrelation)), {}});
  {
    std::vector<std::uint8_t> m = Header(1, 6, 15, kSampleCorrelation);
    Put32(m, 10, 0x00000101);
    m[14] = 1;
    PutString(m, 15, "C:\\NIR\\ITEMS.LST");
    all.push_back({"item-list-save", Finish(m), {{15, 0}}});
  }
  all.push_back({"file-list", Finish(Header(5, 7, 10, kSampleCorrelation)), {}});
  all.push_back(Chunk0("chunk-message-log", "Message Log"));
  all.push_back(Chunk0("chunk-error-log", "Error Log"));
  all.push_back(Chunk0("chunk-path", "C:\\CONFIG.SYS"));
  {
    std::vector<std::uint8_t> m = Header(3, 7, 12, kSampleCorrelation);
    Put16(m, 10, 1);
    all.push_back({"chunk-next", Finish(m), {}});
  }
  return all;
}

}  // namespace test
