// Recording doubles of the SRD service, the security module's checks and get_fullpath.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace doubles {

struct SrdCall {
  u16 kind;
  std::string block;  // the block's bytes as SRD received them (26 for a send, else 106)
  std::string data;   // for a send: the response it carries
  FarPtr address;     // the block's far address
};

struct Srd {
  std::mutex lock;
  std::vector<SrdCall> calls;
  std::vector<std::string> order;  // "SRDUSER_INIT", "SRD", "IsSecEnabled", ...
  u16 user_rc = 0;
  u32 user_handle = 0x77;
  u16 register_rc = 0;
  u16 send_rc = 0;
  // Kind 11: the return code and the records to store (18 bytes each).
  u16 units_rc = 0;
  std::vector<std::string> unit_ids;
  u32 security_enabled = 0;
  u16 verdict = 0;
  unsigned validate_calls = 0;
  u16 validate_length = 0;
  u16 validate_mode = 0;
  std::string validate_buffer;
  std::string fullpath = "C:\\NIR\\";
  std::string fullpath_name;  // the name of the last call
  // Classes answered with their directory (ending in '\\') and the name; others get fullpath.
  std::map<u16, std::string> class_dirs;
  std::vector<std::pair<u16, std::string>> fullpath_calls;  // class and name of every call
  // Runs inside SRD for a send, after the call was recorded (tests complete sends here).
  std::function<void(FarPtr)> on_send;
};

Srd& SrdState();
void ResetSrd();
std::vector<SrdCall> SrdCalls();
std::vector<std::string> SrdOrder();

}  // namespace doubles
