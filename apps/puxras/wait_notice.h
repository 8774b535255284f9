// Telling the user of a wait the station imposes (another retrieval holds its work file):
// on the progress line of the retrieval while one is drawn, else as a line on standard error.
#pragma once

#include <functional>
#include <string>

namespace puxras {

struct WaitNotice {
  std::function<void(const std::string& what)> waiting;  // the wait began: what it is for
  std::function<void()> over;                            // it ended
};

// Routes the notices to notice until the returned guard goes; one at a time.
class WaitNoticeScope {
 public:
  explicit WaitNoticeScope(WaitNotice notice);
  ~WaitNoticeScope();
  WaitNoticeScope(const WaitNoticeScope&) = delete;
  WaitNoticeScope& operator=(const WaitNoticeScope&) = delete;
};

void TellWaiting(const std::string& what);
void TellWaitOver();

}  // namespace puxras
