#include "apps/puxras/wait_notice.h"

#include <cstdio>
#include <utility>

namespace puxras {
namespace {

WaitNotice& Current() {
  static WaitNotice notice;
  return notice;
}

}  // namespace

WaitNoticeScope::WaitNoticeScope(WaitNotice notice) { Current() = std::move(notice); }

WaitNoticeScope::~WaitNoticeScope() { Current() = WaitNotice{}; }

void TellWaiting(const std::string& what) {
  if (Current().waiting) {
    Current().waiting(what);
  } else {
    std::fprintf(stderr, "puxras: waiting for %s\n", what.c_str());
  }
}

void TellWaitOver() {
  if (Current().over) Current().over();
}

}  // namespace puxras
