// The station's retrieval lock: the module keeps one work file for every chunked retrieval,
// so one retrieval at a time may run on the station. Every process that hands chunk requests
// to the module (the host, `puxras --direct`) holds this lock while its retrieval runs. It is
// an open-file-description lock on STATION/retrieval.lock, so the kernel frees it the moment
// its holder's process ends, however it ends.
#pragma once

#include <string>

namespace emu {

class RetrievalLock {
 public:
  RetrievalLock() = default;
  ~RetrievalLock();
  RetrievalLock(const RetrievalLock&) = delete;
  RetrievalLock& operator=(const RetrievalLock&) = delete;

  // Opens (creating it when missing) the lock file of the station in folder dir. False with
  // a message when it cannot.
  bool Open(const std::string& dir, std::string* err);
  // Takes the lock when nobody holds it; false when another holder has it.
  bool TryTake();
  // Takes the lock, waiting for its holder to let go. False with a message on failure.
  bool Take(std::string* err);
  void Release();
  // Whether some other open of the lock file holds the lock now (for a look from outside).
  bool HeldElsewhere() const;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace emu
