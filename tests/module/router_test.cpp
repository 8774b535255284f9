#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rassrd/core/message.h"
#include "rassrd/core/router.h"
#include "rassrd/platform/bytes.h"

namespace {

std::vector<std::string> g_calls;

template <const char* Name>
void Record(const Request& /*request*/, u8** /*out*/) {
  g_calls.push_back(Name);
}

constexpr char kChunk[] = "chunk";
constexpr char kSettings[] = "settings";
constexpr char kStation[] = "station";
constexpr char kStates[] = "states";
constexpr char kItems[] = "items";
constexpr char kFiles[] = "files";

constexpr Route kRoutes[] = {{2, Record<kStation>},
                             {5, Record<kStates>},
                             {1, Record<kSettings>},
                             {7, Record<kFiles>},
                             {6, Record<kItems>}};
constexpr RouteTable kTable = {Record<kChunk>, kRoutes, 5};

struct Case {
  const char* what;
  std::vector<u8> message;
  const char* handler;  // "" for none
};

std::vector<u8> Header(u8 type, u16 function) {
  std::vector<u8> h = {type, kClassRequest, 0, 0, 0, 0, 0, 0, 10, 0};
  PutU16(h.data() + 6, function);
  return h;
}

TEST(Router, PicksTheHandlerByTypeThenFunction) {
  const std::vector<Case> cases = {
      {"type 3 goes to the chunk handler whatever the function", Header(3, 2), kChunk},
      {"type 3 with an unknown function", Header(3, 99), kChunk},
      {"type 3 with function 0", Header(3, 0), kChunk},
      {"settings query", Header(5, 1), kSettings},
      {"settings change", Header(1, 1), kSettings},
      {"station information", Header(5, 2), kStation},
      {"transfer file", Header(6, 2), kStation},
      {"state list", Header(5, 5), kStates},
      {"item list", Header(5, 6), kItems},
      {"file list", Header(5, 7), kFiles},
      {"function 3 is no function", Header(5, 3), ""},
      {"function 4 is no function", Header(1, 4), ""},
      {"function above the table", Header(5, 0x0107), ""},
      {"a message shorter than its header reads as zeros", {3}, kChunk},
      {"an empty message", {}, ""},
      {"a function word cut in half", {5, 1, 0, 0, 0, 0, 7}, kFiles},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    u8* out = nullptr;
    DispatchWith(kTable, Request{c.message.data(), static_cast<u32>(c.message.size())}, &out);
    if (*c.handler == 0) {
      EXPECT_TRUE(g_calls.empty()) << c.what;
    } else {
      ASSERT_EQ(g_calls.size(), 1U) << c.what;
      EXPECT_EQ(g_calls[0], c.handler) << c.what;
    }
    EXPECT_EQ(out, nullptr) << c.what;
  }
}

}  // namespace
