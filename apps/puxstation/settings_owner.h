// The suite's owner of the settings block, as the host plays it: it keeps the notification
// semaphore \SEM\PUXRAS.SEM set and waits for a settings change to clear it; on each change it
// saves the settings record (142 bytes) to settings.rec in the station folder and logs what
// the record now holds. The station reads settings.rec back when it has to make its shared
// settings block new.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "rassrd/platform/types.h"

namespace puxstation {

class SettingsOwner {
 public:
  SettingsOwner() = default;
  ~SettingsOwner();
  SettingsOwner(const SettingsOwner&) = delete;
  SettingsOwner& operator=(const SettingsOwner&) = delete;

  // Opens the semaphore of the open station in dir and starts waiting. False with a message.
  bool Start(const std::string& dir, std::string* err);
  void Stop();

 private:
  void Loop();
  void Save();

  std::string dir_;
  HSem16 sem_ = 0;
  u32 seen_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace puxstation
