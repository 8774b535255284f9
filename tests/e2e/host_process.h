// What the end-to-end tests drive: a station made by `puxstation init`, `puxstation run` on it
// as a child process, programs run to their end, and requesters speaking srd.sock's frames.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/srd_requester.h"

namespace e2e {

using test::Requester;

using test::Background;
using test::Bin;
using test::Outcome;
using test::RunProgram;
using test::srd::Frame;
using test::srd::Le16;
using test::srd::Le32;
using test::srd::Message;

// A station in a fresh temporary folder (in parent when given, else under $TMPDIR), with
// extra appended to its station.toml; removed with everything in it afterwards.
class Station {
 public:
  explicit Station(const std::string& extra = "", const std::string& parent = "");
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  const std::string& dir() const { return dir_; }
  std::string Socket() const { return dir_ + "/srd.sock"; }

 private:
  std::string dir_;
};

// `puxstation run` on a station; whatever happens in the test, the process is killed by its
// pid when this ends.
class Host {
 public:
  // Starts it and waits (at most 20 s) for srd.sock; ready() tells whether it came.
  explicit Host(const Station& station, const std::vector<std::string>& extra_args = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // SIGTERM, then waits at most 20 s. The exit code, or -1.
  int Stop();
  // What it has written to standard error so far.
  std::string Log() const;
  // Waits at most timeout_ms for text in what it writes to standard error.
  bool Said(const std::string& text, int timeout_ms) const;

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace e2e
