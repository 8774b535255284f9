#include "emu/bus/trust.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <functional>
#include <mutex>

namespace bus {
namespace {

// Where nothing is read: an empty file and no folder of certificates.
constexpr const char* kNowhere = "/dev/null";

// The two variables exist from before main on, with the values OpenSSL would take when they
// are unset (the same meaning). Later they are only given other values in place: that never
// moves the environment's table, which another thread may be reading.
[[maybe_unused]] const bool kVariablesSet = [] {
  setenv(X509_get_default_cert_file_env(), X509_get_default_cert_file(), 0);
  setenv(X509_get_default_cert_dir_env(), X509_get_default_cert_dir(), 0);
  return true;
}();

std::string Get(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

std::string WithoutDefaultTrust(const std::function<void()>& make) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  const char* file_env = X509_get_default_cert_file_env();
  const char* dir_env = X509_get_default_cert_dir_env();
  const std::string file = Get(file_env, X509_get_default_cert_file());
  const std::string dir = Get(dir_env, X509_get_default_cert_dir());
  setenv(file_env, kNowhere, 1);
  setenv(dir_env, kNowhere, 1);
  make();
  setenv(file_env, file.c_str(), 1);
  setenv(dir_env, dir.c_str(), 1);
  return file;
}

}  // namespace bus
