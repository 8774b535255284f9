// The entries of the state list and the item list as the query responses carry them and as
// an update request sends them back.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace puxras {

struct ListEntry {
  std::string group;  // without the spaces that fill its ten columns
  std::string text;   // up to its first zero
  std::uint32_t identifier = 0;
  std::uint16_t state = 0;  // state list only
};

struct ListAnswer {
  std::uint16_t status = 0;
  std::uint16_t words[3] = {0, 0, 0};  // state list only
  std::vector<ListEntry> entries;
};

// Decodes a query response of the state list (states) or the item list; false when it is
// shorter than its entry count says.
bool DecodeListAnswer(const std::string& response, bool states, ListAnswer* out);
void PrintListTable(const ListAnswer& answer, bool states);
nlohmann::json ListJson(const ListAnswer& answer, bool states);

// The most entries an update request holds: a message has at most 65,531 bytes.
constexpr std::size_t kMaxUpdateEntries = 1488;

// The body of a state-list update request (after the header): the list words and the
// entries in the layout of a query response.
std::string UpdateBody(const std::uint16_t words[3], const std::vector<ListEntry>& entries);

}  // namespace puxras
