/*
 * Makes the fleet's CA and the server certificates it signs by running the openssl program, one
 * child process for each step. MakeCa has to come first, since MakeServerCert signs with the
 * ca.key and ca.pem it leaves in the CA's directory. Both narrow the process-wide umask while
 * openssl writes keys and put it back afterwards, so files other threads create meanwhile are
 * affected too.
 */
#include "apps/puxfleet/bus_certificates.h"

#include <arpa/inet.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "apps/puxfleet/bus_secrets.h"

extern char** environ;

namespace puxfleet {
namespace {

// Runs openssl with args, without a shell; what it says is kept for the message should it fail.
bool OpenSsl(const std::vector<std::string>& args, std::string* err) {
  const char* tmp = std::getenv("TMPDIR");
  std::string said =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/puxfleet-openssl-XXXXXX";
  // mkstemp replaces the X's in said itself, so said holds the real name for the unlink below. If
  // it fails, openssl still runs, with this process's own output streams, and the message has no
  // text from it.
  const int said_fd = mkstemp(said.data());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (said_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, said_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, said_fd, STDERR_FILENO);
  }
  std::vector<char*> argv;
  std::string program = "openssl";
  argv.push_back(program.data());
  // argv needs writable, zero-terminated strings, so it points into this copy and program; neither
  // may change or go away before the spawn.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // A signal can interrupt the wait; it is then repeated, so that the child is reaped and its
  // status known.
  while (spawned == 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string text;
  if (said_fd >= 0) {
    char buf[2048];
    // The child shares this descriptor's file offset, which its output has moved on; pread at 0
    // reads from the start regardless. At most the first 2,048 bytes are kept.
    const ssize_t n = pread(said_fd, buf, sizeof buf, 0);
    if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
    close(said_fd);
    unlink(said.c_str());
  }
  if (spawned != 0) {
    *err =
        std::string("cannot run openssl (install the package openssl): ") + std::strerror(spawned);
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *err = "openssl " + args.front() + " failed: " + text;
  return false;
}

bool IsAddress(const std::string& host) {
  unsigned char any[16];
  return inet_pton(AF_INET, host.c_str(), any) == 1 || inet_pton(AF_INET6, host.c_str(), any) == 1;
}

}  // namespace

bool MakeCa(const std::string& dir, std::string* err) {
  const mode_t old = umask(077);
  const bool ok = OpenSsl(
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days", std::to_string(kCaDays),
       "-subj", "/CN=puxfleet fleet CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      err);
  umask(old);
  // The certificate was created under the narrow umask too, so it is opened to other readers here;
  // ca.key stays private.
  return ok && chmod((dir + "/ca.pem").c_str(), 0644) == 0;
}

bool MakeServerCert(const std::string& ca_dir, const std::string& dir, const std::string& name,
                    const std::vector<std::string>& hosts, std::string* err) {
  std::string names = "subjectAltName=DNS:localhost";
  for (const std::string& h : hosts)
    names += std::string(",") + (IsAddress(h) ? "IP:" : "DNS:") + h;
  if (names.find("IP:127.0.0.1") == std::string::npos) names += ",IP:127.0.0.1";
  const std::string ext = dir + "/server.ext";
  if (!WriteFileMode(
          ext, names + "\nextendedKeyUsage=serverAuth,clientAuth\nbasicConstraints=CA:FALSE\n",
          false, err)) {
    return false;
  }
  const mode_t old = umask(077);
  // The && keeps the signing from running when there is no new request. The serial file goes to
  // dir, so that signing adds no file beside the CA.
  const bool ok =
      OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=" + name},
              err) &&
      OpenSsl({"x509", "-req", "-in", dir + "/server.csr", "-CA", ca_dir + "/ca.pem", "-CAkey",
               ca_dir + "/ca.key", "-CAcreateserial", "-CAserial", dir + "/ca.srl", "-days",
               std::to_string(kServerDays), "-extfile", ext, "-out", dir + "/server.pem"},
              err);
  umask(old);
  // The working files go whether or not openssl succeeded; a server.key from a failed run can
  // remain.
  unlink((dir + "/server.csr").c_str());
  unlink(ext.c_str());
  unlink((dir + "/ca.srl").c_str());
  return ok;
}

}  // namespace puxfleet
