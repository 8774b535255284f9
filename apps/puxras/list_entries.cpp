#include "apps/puxras/list_entries.h"

#include <cstdio>
#include <cstring>

#include "apps/common/json_style.h"
#include "apps/common/settings_record.h"
#include "apps/puxras/requests.h"
#include "rassrd/platform/bytes.h"

namespace puxras {
namespace {

constexpr std::size_t kStateCount = 20;
constexpr std::size_t kStateFirst = 22;
constexpr std::size_t kStateSize = 44;
constexpr std::size_t kItemCount = 10;
constexpr std::size_t kItemFirst = 12;
constexpr std::size_t kItemSize = 42;
constexpr std::size_t kName = 10;
constexpr std::size_t kText = 12;
constexpr std::size_t kTextSize = 24;
constexpr std::size_t kIdentifier = 38;
constexpr std::size_t kState = 42;

}  // namespace

bool DecodeListAnswer(const std::string& response, bool states, ListAnswer* out) {
  *out = ListAnswer{};
  out->status = ResponseStatus(response);
  if (out->status != 0) return response.size() >= 10;
  const std::size_t count_at = states ? kStateCount : kItemCount;
  const std::size_t first = states ? kStateFirst : kItemFirst;
  const std::size_t size = states ? kStateSize : kItemSize;
  if (response.size() < first) return false;
  const std::uint32_t n = U16At(response, count_at);
  if (response.size() < first + n * size) return false;
  if (states) {
    for (int i = 0; i < 3; ++i) out->words[i] = U16At(response, 14 + 2 * i);
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::string e = response.substr(first + k * size, size);
    ListEntry entry;
    entry.group = e.substr(0, kName);
    while (!entry.group.empty() && entry.group.back() == ' ') entry.group.pop_back();
    const std::string text = e.substr(kText, kTextSize);
    entry.text = text.substr(0, text.find('\0'));
    entry.identifier = U32At(e, kIdentifier);
    if (states) entry.state = U16At(e, kState);
    out->entries.push_back(std::move(entry));
  }
  return true;
}

void PrintListTable(const ListAnswer& answer, bool states) {
  if (states)
    std::printf("list words  %u %u %u\n", answer.words[0], answer.words[1], answer.words[2]);
  std::printf("%-10s  %-24s  %-10s%s\n", "GROUP", "TEXT", "IDENTIFIER", states ? "  STATE" : "");
  for (const ListEntry& e : answer.entries) {
    std::printf("%-10s  %-24s  0x%08X", apps::Printable(e.group).c_str(),
                apps::Printable(e.text).c_str(), e.identifier);
    if (states) std::printf("  %5u", e.state);
    std::printf("\n");
  }
}

nlohmann::json ListJson(const ListAnswer& answer, bool states) {
  nlohmann::json entries = nlohmann::json::array();
  for (const ListEntry& e : answer.entries) {
    nlohmann::json j = {{"identifier", e.identifier}};
    apps::PutBytes(j, "group", e.group);
    apps::PutBytes(j, "text", e.text);
    if (states) j["state"] = e.state;
    entries.push_back(j);
  }
  nlohmann::json out = {{"schema", apps::kJsonSchema}, {"entries", entries}};
  if (states) out["words"] = {answer.words[0], answer.words[1], answer.words[2]};
  return out;
}

std::string UpdateBody(const std::uint16_t words[3], const std::vector<ListEntry>& entries) {
  std::string body(kStateFirst - 10, '\0');
  for (int i = 0; i < 3; ++i) PutLe(body, 4 + 2 * static_cast<std::size_t>(i), words[i], 2);
  PutLe(body, kStateCount - 10, static_cast<std::uint32_t>(entries.size()), 2);
  for (const ListEntry& e : entries) {
    std::string entry(kStateSize, '\0');
    std::string name = e.group.substr(0, kName);
    name.resize(kName, ' ');
    entry.replace(0, kName, name);
    entry[kName] = ':';
    entry[kName + 1] = ' ';
    entry.replace(kText, kTextSize, FixedField(e.text, kTextSize));
    PutLe(entry, kIdentifier, e.identifier, 4);
    PutLe(entry, kState, e.state, 2);
    body += entry;
  }
  return body;
}

}  // namespace puxras
