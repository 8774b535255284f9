#include "apps/puxras/state_apply.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <sstream>

namespace puxras {
namespace {

bool Number(const std::string& t, std::uint64_t max, std::uint64_t* out) {
  std::string_view v = t;
  int base = 10;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    v.remove_prefix(2);
    base = 16;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n > max) return false;
  *out = n;
  return true;
}

bool JsonNumber(const nlohmann::json& j, std::uint64_t max, std::uint64_t* out) {
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<std::int64_t>() >= 0))
    return false;
  const auto v = j.get<std::uint64_t>();
  if (v > max) return false;
  *out = v;
  return true;
}

bool FromJson(const std::string& input, StateChanges* out, std::string* err) {
  const nlohmann::json doc = nlohmann::json::parse(input, nullptr, false);
  if (doc.is_discarded()) {
    *err = "the input is not JSON";
    return false;
  }
  const nlohmann::json* entries = &doc;
  if (doc.is_object()) {
    if (doc.contains("words")) {
      const nlohmann::json& w = doc["words"];
      if (!w.is_array() || w.size() < 2 || w.size() > 3) {
        *err = "\"words\" wants an array of two or three list words";
        return false;
      }
      for (std::size_t i = 0; i < w.size(); ++i) {
        std::uint64_t v = 0;
        if (!JsonNumber(w[i], 0xFFFF, &v)) {
          *err = "\"words\" wants numbers from 0 to 65535";
          return false;
        }
        out->words[i] = static_cast<std::uint16_t>(v);
      }
    }
    if (!doc.contains("entries")) {
      *err = "the JSON object has no \"entries\"";
      return false;
    }
    entries = &doc["entries"];
  }
  if (!entries->is_array()) {
    *err = "the entries are not an array";
    return false;
  }
  for (std::size_t k = 0; k < entries->size(); ++k) {
    const nlohmann::json& e = (*entries)[k];
    std::uint64_t id = 0, state = 0;
    if (!e.is_object() || !e.contains("identifier") ||
        !JsonNumber(e["identifier"], 0xFFFFFFFF, &id) || !e.contains("state") ||
        !JsonNumber(e["state"], 0xFFFF, &state)) {
      *err = "entry " + std::to_string(k + 1) +
             " wants an \"identifier\" (0 to 4294967295) and a \"state\" (0 to 65535)";
      return false;
    }
    ListEntry entry;
    entry.identifier = static_cast<std::uint32_t>(id);
    entry.state = static_cast<std::uint16_t>(state);
    if (e.contains("group") && e["group"].is_string()) entry.group = e["group"].get<std::string>();
    if (e.contains("text") && e["text"].is_string()) entry.text = e["text"].get<std::string>();
    out->entries.push_back(std::move(entry));
  }
  return true;
}

bool FromText(const std::string& input, StateChanges* out, std::string* err) {
  std::istringstream in(input);
  std::string line;
  for (unsigned n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string t; words >> t;) tokens.push_back(t);
    if (tokens.empty() || tokens[0][0] == '#') continue;
    std::uint64_t a = 0, b = 0;
    if (tokens[0] == "words") {
      if (tokens.size() != 3 || !Number(tokens[1], 0xFFFF, &a) || !Number(tokens[2], 0xFFFF, &b)) {
        *err = "line " + std::to_string(n) + ": words wants two numbers from 0 to 65535";
        return false;
      }
      out->words[0] = static_cast<std::uint16_t>(a);
      out->words[1] = static_cast<std::uint16_t>(b);
      continue;
    }
    if (tokens.size() != 2 || !Number(tokens[0], 0xFFFFFFFF, &a) ||
        !Number(tokens[1], 0xFFFF, &b)) {
      *err = "line " + std::to_string(n) +
             ": an entry is an identifier (0 to 0xFFFFFFFF) and a state (0 to 65535)";
      return false;
    }
    ListEntry entry;
    entry.identifier = static_cast<std::uint32_t>(a);
    entry.state = static_cast<std::uint16_t>(b);
    out->entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

bool ParseStateChanges(const std::string& input, StateChanges* out, std::string* err) {
  *out = StateChanges{};
  const std::size_t first = input.find_first_not_of(" \t\r\n");
  const bool json = first != std::string::npos && (input[first] == '{' || input[first] == '[');
  if (!(json ? FromJson(input, out, err) : FromText(input, out, err))) return false;
  if (out->entries.size() > kMaxUpdateEntries) {
    *err = std::to_string(out->entries.size()) + " entries; a request holds at most " +
           std::to_string(kMaxUpdateEntries);
    return false;
  }
  return true;
}

}  // namespace puxras
