#include <charconv>
#include <cstdio>
#include <set>

#include "emu/suite/ras_lists.h"

namespace emu {
namespace {

constexpr std::string_view kStateHead = "state-list";
constexpr std::string_view kItemHead = "item-list";
constexpr std::string_view kHeaderOption = "header=";
constexpr std::string_view kLengthOption = "length=";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the next token off s (blanks before it skipped); the blank after it stays in s.
std::string_view Token(std::string_view* s) {
  std::size_t at = 0;
  while (at < s->size() && IsBlank((*s)[at])) ++at;
  std::size_t end = at;
  while (end < s->size() && !IsBlank((*s)[end])) ++end;
  const std::string_view token = s->substr(at, end - at);
  s->remove_prefix(end);
  return token;
}

bool Number(std::string_view t, u32 max, u32* out) {
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    base = 16;
  }
  unsigned long long v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v > max) return false;
  *out = static_cast<u32>(v);
  return true;
}

bool Printable(std::string_view t) {
  for (char c : t) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// Parses "NAME=N" options for a length between lo and kRasMaxLength.
bool LengthOption(std::string_view token, std::string_view name, u16 lo, u16* out,
                  std::string* what) {
  u32 v = 0;
  if (!Number(token.substr(name.size()), kRasMaxLength, &v) || v < lo) {
    *what = std::string(name) + " wants a number from " + std::to_string(lo) + " to " +
            std::to_string(kRasMaxLength);
    return false;
  }
  *out = static_cast<u16>(v);
  return true;
}

bool ParseGroup(std::string_view rest, RasList* list, std::string* what) {
  RasGroup g;
  const std::string_view name = Token(&rest);
  if (name.empty() || name.size() > kRasNameSize || !Printable(name)) {
    *what = "a group name has 1 to 10 characters and no blanks";
    return false;
  }
  g.name = name;
  const std::string_view option = Token(&rest);
  if (!option.empty()) {
    if (option.substr(0, kHeaderOption.size()) != kHeaderOption) {
      *what = "unknown group option '" + std::string(option) + "'";
      return false;
    }
    if (!LengthOption(option, kHeaderOption, kRasGroupHeader, &g.header, what)) return false;
  }
  if (!Token(&rest).empty()) {
    *what = "more after the group's options";
    return false;
  }
  list->groups.push_back(std::move(g));
  return true;
}

bool ParseItem(std::string_view rest, RasList* list, std::set<u32>* ids, std::string* what) {
  if (list->groups.empty()) {
    *what = "an item before the first group";
    return false;
  }
  RasItem item;
  u32 v = 0;
  if (!Number(Token(&rest), 0xFFFFFFFF, &item.id)) {
    *what = "the identifier wants a number from 0 to 0xFFFFFFFF";
    return false;
  }
  if (list->states) {
    if (!Number(Token(&rest), 0xFFFF, &v)) {
      *what = "the state wants a number from 0 to 65535";
      return false;
    }
    item.state = static_cast<u16>(v);
    if (!ids->insert(item.id).second) {
      *what = "the identifier is in the list already";
      return false;
    }
  }
  std::string_view probe = rest;
  const std::string_view option = Token(&probe);
  if (option.substr(0, kLengthOption.size()) == kLengthOption) {
    if (!LengthOption(option, kLengthOption, kRasItemLength, &item.length, what)) return false;
    rest = probe;
  }
  if (!rest.empty()) rest.remove_prefix(1);
  if (rest.size() > kRasTextSize || !Printable(rest)) {
    *what = "the text has at most 24 characters and no control characters";
    return false;
  }
  item.text = rest;
  list->groups.back().items.push_back(std::move(item));
  return true;
}

bool ParseWords(std::string_view rest, RasList* list, std::string* what) {
  for (u16& w : list->words) {
    u32 v = 0;
    if (!Number(Token(&rest), 0xFFFF, &v)) {
      *what = "words wants three numbers from 0 to 65535";
      return false;
    }
    w = static_cast<u16>(v);
  }
  if (!Token(&rest).empty()) {
    *what = "words wants three numbers from 0 to 65535";
    return false;
  }
  return true;
}

}  // namespace

bool ParseRasList(std::string_view text, RasList* out, RasParseError* err) {
  RasList list;
  bool started = false;
  std::set<u32> ids;
  unsigned line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    const std::string_view word = Token(&rest);
    if (word.empty() || word[0] == '#') continue;
    std::string what;
    bool ok = true;
    if (!started) {
      ok = (word == kStateHead || word == kItemHead) && Token(&rest).empty();
      list.states = word == kStateHead;
      started = true;
      if (!ok) what = "the list begins with state-list or item-list";
    } else if (word == "words" && list.states) {
      ok = ParseWords(rest, &list, &what);
    } else if (word == "group") {
      ok = ParseGroup(rest, &list, &what);
    } else if (word == "item") {
      ok = ParseItem(rest, &list, &ids, &what);
    } else {
      ok = false;
      what = "unknown statement '" + std::string(word) + "'";
    }
    if (!ok) {
      *err = {line_no, what};
      return false;
    }
  }
  if (!started) {
    *err = {line_no, "the list begins with state-list or item-list"};
    return false;
  }
  *out = std::move(list);
  return true;
}

std::string FormatRasList(const RasList& list, const std::vector<std::string>& head) {
  const char* eol = "\r\n";
  std::string out;
  for (const std::string& h : head) out += "#" + h + eol;
  out += std::string(list.states ? kStateHead : kItemHead) + eol;
  char buf[64];
  if (list.states) {
    std::snprintf(buf, sizeof buf, "words %u %u %u", list.words[0], list.words[1], list.words[2]);
    out += std::string(buf) + eol;
  }
  for (const RasGroup& g : list.groups) {
    out += "group " + g.name;
    if (g.header != kRasGroupHeader) out += " header=" + std::to_string(g.header);
    out += eol;
    for (const RasItem& i : g.items) {
      std::snprintf(buf, sizeof buf, "  item 0x%08X", i.id);
      out += buf;
      if (list.states) out += " " + std::to_string(i.state);
      if (i.length != kRasItemLength || i.text.substr(0, kLengthOption.size()) == kLengthOption)
        out += " length=" + std::to_string(i.length);
      if (!i.text.empty()) out += " " + i.text;
      out += eol;
    }
  }
  return out;
}

}  // namespace emu
