#include "emu/os/environment.h"

#include <mutex>

namespace emu {
namespace {

std::mutex g_mutex;
std::map<std::string, std::string> g_vars;  // keyed by the upper-case name

std::string UpperName(const std::string& name) {
  std::string up = name;
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return up;
}

}  // namespace

void EnvConfigure(const std::map<std::string, std::string>& vars) {
  std::map<std::string, std::string> upper;
  for (const auto& [name, value] : vars) upper[UpperName(name)] = value;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_vars = std::move(upper);
}

bool EnvGet(const std::string& name, std::string* value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_vars.find(UpperName(name));
  if (it == g_vars.end()) return false;
  *value = it->second;
  return true;
}

}  // namespace emu
