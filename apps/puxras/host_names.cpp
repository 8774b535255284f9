#include "apps/puxras/host_names.h"

namespace puxras {
namespace {

bool Kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

std::string Folded(const std::string& s) {
  std::string f = s;
  for (char& c : f) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return f;
}

}  // namespace

std::string SafeHostName(const std::string& station_name) {
  const std::size_t cut = station_name.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? station_name : station_name.substr(cut + 1);
  for (char& c : name) {
    if (!Kept(c)) c = '_';
  }
  if (!name.empty() && name[0] == '.') name[0] = '_';
  return name.empty() ? "file" : name;
}

std::string UniqueHostName(const std::string& name, std::set<std::string>* taken) {
  std::string candidate = name;
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
  for (unsigned n = 2; taken->count(Folded(candidate)) != 0; ++n) {
    candidate = stem + "_" + std::to_string(n) + ext;
  }
  taken->insert(Folded(candidate));
  return candidate;
}

}  // namespace puxras
