// OsGetDateTime.
#include <cerrno>
#include <ctime>

#include "emu/os/faults.h"
#include "emu/os/posix_error.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace {

constexpr long kNanosPerHundredth = 10'000'000;
constexpr long kSecondsPerMinute = 60;

}  // namespace

ApiRet OsGetDateTime(OsDateTime* dt) {
  if (ApiRet rc = FaultCheck(FaultOp::DateTime)) return rc;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return emu::PosixError(errno);
  std::tm tm{};
  if (localtime_r(&now.tv_sec, &tm) == nullptr) return emu::PosixError(errno);
  dt->hours = static_cast<u8>(tm.tm_hour);
  dt->minutes = static_cast<u8>(tm.tm_min);
  dt->seconds = static_cast<u8>(tm.tm_sec);
  dt->hundredths = static_cast<u8>(now.tv_nsec / kNanosPerHundredth);
  dt->day = static_cast<u8>(tm.tm_mday);
  dt->month = static_cast<u8>(tm.tm_mon + 1);
  dt->year = static_cast<u16>(tm.tm_year + 1900);
  // Minutes west of UTC, as OS/2 counts its time zone.
  dt->timezone = static_cast<i32>(-tm.tm_gmtoff / kSecondsPerMinute);
  dt->weekday = static_cast<u8>(tm.tm_wday);
  return kNoError;
}
