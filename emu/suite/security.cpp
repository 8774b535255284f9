#include "emu/suite/security.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "emu/suite/suite_config.h"
#include "rassrd/platform/byte_reader.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

constexpr u16 kMinMessage = kPrefixSize + kHeaderSize;

// The groups of a user: the primary group and every supplementary one.
std::vector<gid_t> GroupsOf(uid_t uid) {
  std::vector<gid_t> groups;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return groups;
  int n = 64;
  groups.resize(static_cast<std::size_t>(n));
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<std::size_t>(n));
    getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n);
  }
  groups.resize(static_cast<std::size_t>(n));
  return groups;
}

bool NamesUser(const toml::node& n, uid_t uid) {
  if (auto id = n.value<int64_t>()) return *id == static_cast<int64_t>(uid);
  if (auto name = n.value<std::string>()) {
    const passwd* pw = getpwnam(name->c_str());
    return pw != nullptr && pw->pw_uid == uid;
  }
  return false;
}

bool NamesGroup(const toml::node& n, const std::vector<gid_t>& groups) {
  gid_t gid;
  if (auto id = n.value<int64_t>()) {
    gid = static_cast<gid_t>(*id);
  } else if (auto name = n.value<std::string>()) {
    const group* gr = getgrnam(name->c_str());
    if (gr == nullptr) return false;
    gid = gr->gr_gid;
  } else {
    return false;
  }
  for (gid_t g : groups) {
    if (g == gid) return true;
  }
  return false;
}

// A rule's list admits value when the list is missing or holds it.
bool Admits(const toml::node_view<const toml::node>& list, int64_t value) {
  const toml::array* a = list.as_array();
  if (a == nullptr) return true;
  for (const toml::node& n : *a) {
    if (n.value<int64_t>() == value) return true;
  }
  return false;
}

bool RuleAdmits(const toml::table& rule, uid_t uid, const std::vector<gid_t>& groups, u16 function,
                u8 type) {
  bool who = false;
  if (const toml::array* users = rule["users"].as_array()) {
    for (const toml::node& n : *users) who = who || NamesUser(n, uid);
  }
  if (const toml::array* gs = rule["groups"].as_array()) {
    for (const toml::node& n : *gs) who = who || NamesGroup(n, groups);
  }
  return who && Admits(rule["functions"], function) && Admits(rule["types"], type);
}

}  // namespace
}  // namespace emu

extern "C" u32 IsSecEnabled() { return emu::SuiteBoolean("security", "enabled") ? 1 : 0; }

extern "C" u16 ValidateRequest(u16 length, FarPtr buffer, u16 /*mode*/) {
  const auto* b = static_cast<const u8*>(FarToFlat(buffer));
  if (b == nullptr) return emu::kSecMalformed;
  // The prefix (the requester's uid), then the Message header's type and function.
  ByteReader in({b, length});
  u32 uid = 0;
  u8 type = 0;
  u16 function = 0;
  if (length < emu::kMinMessage || !in.ReadU32(&uid) || !in.ReadU8(&type) ||
      !in.Skip(kHdrFunction - kHdrClass) || !in.ReadU16(&function)) {
    return emu::kSecMalformed;
  }
  const auto cfg = emu::SuiteConfig();
  const toml::array* rules = (*cfg)["security"]["allow"].as_array();
  if (rules == nullptr) return emu::kSecNotAllowed;
  const std::vector<gid_t> groups = emu::GroupsOf(uid);
  for (const toml::node& r : *rules) {
    if (const toml::table* rule = r.as_table();
        rule != nullptr && emu::RuleAdmits(*rule, uid, groups, function, type))
      return emu::kSecAccepted;
  }
  return emu::kSecNotAllowed;
}
