#include "emu/os/drives.h"

#include <mutex>

namespace emu {
namespace {

struct Drive {
  std::string root;
  std::string dir;
  DriveShows view = nullptr;
};

std::mutex g_mutex;
std::map<char, Drive> g_drives;
char g_current = 'C';

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void DrivesConfigure(const std::map<char, std::string>& roots, char current) {
  std::map<char, Drive> drives;
  for (const auto& [letter, host] : roots) {
    std::string root = host;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    drives[Upper(letter)] = Drive{root, "", nullptr};
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_drives = std::move(drives);
  g_current = Upper(current);
}

bool DriveRoot(char letter, std::string* host) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_drives.find(Upper(letter));
  if (it == g_drives.end()) return false;
  *host = it->second.root;
  return true;
}

u32 DriveMap() {
  std::lock_guard<std::mutex> lock(g_mutex);
  u32 map = 0;
  for (const auto& entry : g_drives) {
    if (entry.first >= 'A' && entry.first <= 'Z') map |= 1u << (entry.first - 'A');
  }
  return map;
}

char DriveCurrent() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_current;
}

bool DriveSetCurrent(char letter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_drives.count(Upper(letter)) == 0) return false;
  g_current = Upper(letter);
  return true;
}

bool DriveState(char letter, std::string* root, std::string* dir) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_drives.find(Upper(letter));
  if (it == g_drives.end()) return false;
  *root = it->second.root;
  *dir = it->second.dir;
  return true;
}

bool DriveSetDir(char letter, const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_drives.find(Upper(letter));
  if (it == g_drives.end()) return false;
  it->second.dir = dir;
  return true;
}

void DriveSetView(char letter, DriveShows shows) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_drives.find(Upper(letter));
  if (it != g_drives.end()) it->second.view = shows;
}

DriveShows DriveView(char letter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_drives.find(Upper(letter));
  return it == g_drives.end() ? nullptr : it->second.view;
}

}  // namespace emu
