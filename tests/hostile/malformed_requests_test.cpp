// Malformed requests handed to the module as the station's programs load it, with the real
// stand-ins of the suite: one valid request of every function and type cut at every length,
// its string fields filled with non-zero bytes to the end of their field or of the message,
// and an entry count that promises more entries than the message holds. Each gets a
// well-formed response or none, leaves no block of the memory manager behind, and changes
// only what its kind of request may change: the settings record (a settings change), the
// saved output paths and the file the request names (a transfer file or a list save), the
// state list (an update) and the work file (a chunk).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emu/station/station.h"
#include "emu/station/system_log.h"
#include "emu/suite/memory_manager.h"
#include "tests/hostile/station_probe.h"
#include "tests/support/sample_requests.h"
#include "tests/support/temp_station.h"

namespace {

using test::Bytes;
using test::SampleRequest;
using test::StationState;

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The place under drives/ of an OS/2 path of a station whose current directory is C:\NIR,
// or "" for a path on no drive of the station.
std::string DrivePlace(const std::string& path) {
  std::string rest = path;
  std::vector<std::string> comps = {"NIR"};
  if (rest.size() >= 2 && rest[1] == ':') {
    if (Upper(rest.substr(0, 1)) != "C") return "";
    rest.erase(0, 2);
  }
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) comps.clear();
  std::string part;
  rest += '\\';
  for (char c : rest) {
    if (c != '\\' && c != '/') {
      part += c;
      continue;
    }
    if (part == "..") {
      if (!comps.empty()) comps.pop_back();
    } else if (!part.empty() && part != ".") {
      // The station drops a name's trailing dots and blanks, so a cut that ends in the
      // extension's dot names the same file as the cut before it.
      const std::size_t kept = part.find_last_not_of(". ");
      comps.push_back(kept == std::string::npos ? part : part.substr(0, kept + 1));
    }
    part.clear();
  }
  std::string place = "C";
  for (const std::string& c : comps) place += "/" + c;
  return Upper(place);
}

class MalformedRequests : public ::testing::Test {
 protected:
  MalformedRequests() {
    station_.Reconfigure([](std::string text) {
      const std::string key = "max_sleep_ms = 0";
      return text.replace(text.find(key), key.size(), "max_sleep_ms = 20");
    });
    emu::StationEnterHome();
  }

  // Sends message, a form of sample s, and checks its reply and what it changed.
  void Try(const SampleRequest& s, const Bytes& message, const std::string& what) {
    const StationState before = test::ProbeStation(station_.dir());
    const test::Reply reply = test::ModuleDirect(message);
    WaitForLogResume();
    EXPECT_EQ(test::ReplyProblem(message, reply), "") << s.name << ", " << what;
    EXPECT_TRUE(emu::MmgrOutstanding().empty())
        << s.name << ", " << what << ": blocks of m32allc left";
    const StationState after = test::ProbeStation(station_.dir());
    const std::set<std::string> allowed = MayChange(s, message);
    if (!Kind(s, {"settings-audit", "settings-program"})) {
      EXPECT_EQ(after.settings, before.settings)
          << s.name << ", " << what << ": the settings record changed";
    }
    if (!Kind(s, {"transfer-file", "state-list-save", "item-list-save"})) {
      EXPECT_EQ(after.saved, before.saved) << s.name << ", " << what << ": the saved paths changed";
    }
    if (!Kind(s, {"state-list-update"})) {
      EXPECT_EQ(after.lists, before.lists) << s.name << ", " << what << ": the lists changed";
    }
    for (const std::string& rel : test::TreeChanges(before.drives, after.drives)) {
      EXPECT_TRUE(allowed.count(Upper(rel)) != 0)
          << s.name << ", " << what << ": changed drives/" << rel;
    }
  }

 private:
  static bool Kind(const SampleRequest& s, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return StartsWith(s.name, p); });
  }

  // The files of the drives a request of this kind may write: the one it names, and those
  // its kind works with.
  static std::set<std::string> MayChange(const SampleRequest& s, const Bytes& message) {
    std::set<std::string> files;
    if (Kind(s, {"chunk-"})) files.insert("C/NIR/PUXXFER.TMP");
    if (Kind(s, {"transfer-file"})) {
      for (const char* f : {"C/NIR/PPAT.DAT", "C/NIR/OBRIN.DAT", "C/NIR/PUXCDFXG.DAT"})
        files.insert(f);
    }
    if (Kind(s, {"transfer-file", "state-list-save", "item-list-save"})) {
      const std::string place = DrivePlace(test::ReadString(message, s.strings.at(0).offset));
      if (!place.empty()) files.insert(place);
    }
    return files;
  }

  void WaitForLogResume() {
    for (int i = 0; i < 1000 && emu::SystemLogSuspensions() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(emu::SystemLogSuspensions(), 0U) << "the system log was not resumed";
  }

  test::TempStation station_;
};

TEST_F(MalformedRequests, EveryKindCutAtEveryLength) {
  for (const SampleRequest& s : test::SampleRequests()) {
    for (std::size_t length = 0; length <= s.message.size(); ++length) {
      Try(s, Bytes(s.message.begin(), s.message.begin() + static_cast<std::ptrdiff_t>(length)),
          "cut to " + std::to_string(length) + " bytes");
    }
  }
}

TEST_F(MalformedRequests, ABufferShorterThanItsPrefixIsNoRequest) {
  for (const SampleRequest& s : test::SampleRequests()) {
    for (std::uint16_t data_length = 0; data_length <= 4; ++data_length) {
      const test::Reply reply = test::ModuleDirectWithLength(s.message, data_length);
      EXPECT_FALSE(reply.answered) << s.name << ", data length " << data_length;
      EXPECT_TRUE(reply.beyond_untouched) << s.name << ", data length " << data_length;
    }
  }
}

TEST_F(MalformedRequests, StringsWithoutTheirZero) {
  // A field of its own is filled to its end; a string at the end of the message runs to it,
  // at lengths around every buffer the module and the platform give names.
  const std::vector<std::size_t> tails = {1, 11, 63, 64, 65, 255, 256, 259, 260, 261, 1024};
  for (const SampleRequest& s : test::SampleRequests()) {
    for (const test::StringField& f : s.strings) {
      for (std::uint8_t fill : {std::uint8_t{'A'}, std::uint8_t{'\\'}, std::uint8_t{0xFF}}) {
        const std::string how =
            "string at " + std::to_string(f.offset) + " filled with " + std::to_string(fill);
        if (f.size != 0) {
          Bytes m = s.message;
          std::fill(m.begin() + static_cast<std::ptrdiff_t>(f.offset),
                    m.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size), fill);
          Try(s, m, how);
          m.resize(f.offset + f.size);
          Try(s, m, how + ", the message ending with the field");
          continue;
        }
        std::vector<std::size_t> lengths = tails;
        lengths.push_back(65531 - f.offset);
        for (std::size_t n : lengths) {
          Bytes m(s.message.begin(), s.message.begin() + static_cast<std::ptrdiff_t>(f.offset));
          m.resize(f.offset + n, fill);
          Try(s, m, how + " for " + std::to_string(n) + " bytes");
        }
      }
    }
  }
}

TEST_F(MalformedRequests, CountsBeyondTheEntriesThatArrived) {
  for (const SampleRequest& s : test::SampleRequests()) {
    if (s.count == 0) continue;
    const std::size_t first = s.count + 2;
    for (std::uint16_t count :
         {std::uint16_t{3}, std::uint16_t{100}, std::uint16_t{101}, std::uint16_t{1000},
          std::uint16_t{0x7FFF}, std::uint16_t{0xFFFF}}) {
      for (std::size_t length :
           {first, first + s.entry_size, first + s.entry_size + 20, s.message.size()}) {
        Bytes m(s.message.begin(), s.message.begin() + static_cast<std::ptrdiff_t>(length));
        test::Put16(m, s.count, count);
        Try(s, m, "count " + std::to_string(count) + " in " + std::to_string(length) + " bytes");
      }
    }
  }
}

}  // namespace
