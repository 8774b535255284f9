// The station configuration: what the station file station.toml says, with defaults for
// every key it leaves out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "emu/os/faults.h"
#include "rassrd/platform/types.h"

namespace emu {

struct FaultSpec {
  FaultOp op;
  unsigned nth = 1;
  ApiRet code = 0;
  bool every_after = false;
};

struct StationConfig {
  // Drive letter (upper case) to its folder on the host: absolute after LoadConfig.
  std::map<char, std::string> drives;
  // The station's environment: PATH, DPATH, LIBPATH and any other variable, as OS/2
  // semicolon lists of OS/2 paths.
  std::map<std::string, std::string> environment;
  u16 country = 1;
  u16 codepage = 437;
  // File classes to OS/2 directories; class 2 is the suite's home directory.
  std::map<u16, std::string> file_classes;
  // Upper bounds for the designed waits (0 = the waits as asked), for tests and fuzzing.
  u32 max_sleep_ms = 0;
  u32 max_mutex_wait_ms = 0;
  // Faults armed in every process that opens the station.
  std::vector<FaultSpec> faults;
  // [errpr] remote: the error log's files shown to requesters as drive L:.
  bool error_log_drive = true;
  // The whole file as read, for the stand-ins that read sections of their own.
  std::string text;
};

// Reads dir/station.toml. False with a message naming the key and the problem when the
// file cannot be read or holds a bad value.
bool LoadConfig(const std::string& dir, StationConfig* cfg, std::string* err);
// Parses configuration text; dir makes relative drive folders absolute.
bool ParseConfig(const std::string& text, const std::string& dir, StationConfig* cfg,
                 std::string* err);
// The configuration a new station gets.
const std::string& DefaultConfigText();

}  // namespace emu
