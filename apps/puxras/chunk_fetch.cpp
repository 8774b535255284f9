#include "apps/puxras/chunk_fetch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>

#include "apps/common/status_text.h"
#include "apps/puxras/chunk_writer.h"
#include "apps/puxras/interrupts.h"
#include "apps/puxras/progress.h"
#include "apps/puxras/wait_notice.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/road.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"

namespace puxras {
namespace {

constexpr std::uint16_t kFunction = 7;
constexpr std::size_t kHeader = 14;
constexpr std::size_t kLastFlag = 11;
constexpr std::size_t kIndex = 12;
constexpr mode_t kNewFileMode = 0666;
constexpr std::uint32_t kLastIndex = 65535;
constexpr std::uint16_t kStatusRead = 14;
// The chunk requests kept on their way to the host: enough that the host always has the next
// one when it has answered one, and a few chunks' responses are well within what the host lets
// wait for one requester.
constexpr std::size_t kWindow = 4;
// The file whose copy pauses the system log program first.
constexpr const char* kErrorLogName = "Error Log";

std::string ChunkRequest(std::uint32_t index, const std::string& name) {
  std::string body;
  PutLe(body, 0, index, 2);
  if (index == 0) body += name + '\0';
  return RequestMessage(kTypeChunk, kFunction, body);
}

// What a failure status of chunk index means, and the exit code for it.
int StatusFailure(std::uint16_t status, std::uint32_t index, const std::string& name,
                  std::string* err) {
  const std::string tail =
      " (status " + std::to_string(status) + "; 'puxras log' shows the station's error log)";
  switch (status) {
    case kStatusResource:
      *err =
          "the system error log could not be fetched: the system log program could not suspend or "
          "resume "
          "logging, or LOG0001.DAT is not found along the station's DPATH" +
          tail;
      return kExitLogUnavailable;
    case kStatusPath:
      *err = index == 0
                 ? "\"" + name +
                       "\" could not be copied to the station's work file: no such file, or it "
                       "cannot be read ('puxras files' lists what can be fetched)" +
                       tail
                 : "the station's work file is gone at chunk " + std::to_string(index) +
                       ": another retrieval on the station has ended or replaced it" + tail;
      return kExitNotCopied;
    case kStatusRead:
      *err = "reading the station's work file failed at chunk " + std::to_string(index) + tail;
      return kExitReadFailed;
    default:
      *err = apps::StatusText(status) + tail;
      return kExitStatus;
  }
}

// Receives the chunks into fd through writer; kExitOk once the last one is written. Once chunk
// 0 has come, kWindow requests are kept on their way over the host's connection, so that the
// host reads the next chunk while this one travels and is handed to the writer, whose thread
// writes it to the file meanwhile. The host answers a connection's requests in order and hands
// the station none of a retrieval's chunk requests after the response that ended it, so the
// station sees the same requests in the same order as when each waits for the last; in process
// the station answers each request as it is collected, and one is on its way at a time.
//
// The station host closes the connection of a retrieval whose lease on the station's work
// file lapsed and went to another, instead of handing it another file's chunk; when may_restart,
// such a retrieval starts again from chunk 0 once, and says so (never on standard output,
// which cannot be taken back).
int Receive(const GlobalOptions& global, const std::string& name, int fd, ChunkWriter& writer,
            bool may_restart, std::uint64_t* bytes, std::string* err) {
  Progress progress(name);
  const std::string first_wait =
      name == kErrorLogName ? "the system log's 2 s pause" : "the station's copy";
  // A wait for another retrieval is told on the progress line, and the first wait again once it
  // ends.
  std::optional<WaitNoticeScope> notices;
  if (progress.shown()) {
    notices.emplace(WaitNotice{[&progress](const std::string& what) { progress.Waiting(what); },
                               [&progress, &first_wait] { progress.Waiting(first_wait); }});
  }
  *bytes = 0;
  const std::size_t window = global.direct ? 1 : kWindow;
  std::deque<std::string> posted;  // the requests on their way, oldest first
  std::uint32_t next = 0;          // the index of the next chunk to ask for
  const auto post = [&](std::size_t up_to) {
    for (; posted.size() < up_to && next <= kLastIndex; ++next) {
      posted.push_back(ChunkRequest(next, name));
      if (!Post(global, posted.back(), err)) return false;
    }
    return true;
  };
  if (!post(1)) return kExitFailed;
  progress.Waiting(first_wait);
  for (std::uint32_t index = 0;; ++index) {
    std::string response = writer.Spare();
    if (!Collect(global, posted.front(), &response, err)) {
      if (index == 0 || global.direct) return kExitFailed;
      progress.Clear();
      *err = "the station host closed the connection at chunk " + std::to_string(index) + " of \"" +
             name +
             "\": it stopped, or another retrieval took the station's work file (it does from one "
             "that "
             "asks for nothing for a while or holds it long while others wait)";
      if (!may_restart) return kExitFailed;
      std::fprintf(stderr, "puxras: %s; starting again from chunk 0\n", err->c_str());
      if (!writer.Drain()) {
        *err = std::strerror(writer.Error());
        return kExitLocalWrite;
      }
      if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        *err = std::string("cannot start the file again: ") + std::strerror(errno);
        return kExitFailed;
      }
      return Receive(global, name, fd, writer, false, bytes, err);
    }
    posted.pop_front();
    if (response.empty()) {
      *err = "no response to chunk " + std::to_string(index);
      return NoResponseExit();
    }
    if (response.size() < kHeader || U16At(response, kIndex) != index) {
      *err = "a malformed response to chunk " + std::to_string(index);
      return kExitFailed;
    }
    if (const std::uint16_t status = ResponseStatus(response); status != 0) {
      progress.Clear();
      return StatusFailure(status, index, name, err);
    }
    if (Interrupted()) {
      progress.Clear();
      *err = "interrupted; nothing was saved";
      return kExitInterrupted;
    }
    const bool last = response[kLastFlag] != 0;
    if (!last && index == kLastIndex) {
      progress.Clear();
      *err = "\"" + name +
             "\" is larger than 65,536 chunks of 31,232 bytes, more than a chunk request can "
             "reach; nothing was saved";
      return kExitTooLarge;
    }
    if (!last && !post(window)) return kExitFailed;
    const std::size_t data = response.size() - kHeader;
    if (!writer.Put(std::move(response), kHeader) || (last && !writer.Drain())) {
      progress.Clear();
      *err = std::strerror(writer.Error());
      return kExitLocalWrite;
    }
    *bytes += data;
    progress.Update(*bytes);
    if (last) break;
  }
  progress.Clear();
  return kExitOk;
}

}  // namespace

int FetchFile(const GlobalOptions& global, const std::string& name, const FetchTarget& target,
              std::uint64_t* bytes, bool* kept, std::string* err) {
  *kept = false;
  if (name.size() > kMaxFetchName) {
    *err = "a name of at most " + std::to_string(kMaxFetchName) + " bytes can be fetched";
    return kExitUsage;
  }
  if (target.path == "-") {
    ChunkWriter writer(STDOUT_FILENO);
    const int rc = Receive(global, name, STDOUT_FILENO, writer, false, bytes, err);
    if (rc == kExitLocalWrite) *err = "cannot write to standard output: " + *err;
    return rc;
  }
  namespace fs = std::filesystem;
  struct stat existing {};
  if (target.no_clobber && lstat(target.path.c_str(), &existing) == 0) {
    *kept = true;
    return kExitOk;
  }
  const fs::path to(target.path);
  const fs::path temp =
      to.parent_path() / ("." + to.filename().string() + ".part-" + std::to_string(getpid()));
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    *err = "cannot write " + target.path + ": " + std::strerror(errno);
    return kExitLocalWrite;
  }
  int rc = 0;
  {
    ChunkWriter writer(fd);
    rc = Receive(global, name, fd, writer, true, bytes, err);
  }
  if (rc == kExitLocalWrite) *err = "cannot write " + target.path + ": " + *err;
  if (close(fd) != 0 && rc == kExitOk) {
    *err = "cannot write " + target.path + ": " + std::strerror(errno);
    rc = kExitLocalWrite;
  }
  if (rc == kExitOk) {
    // Without clobbering, a file made at target meanwhile is kept: link() never replaces one.
    const bool placed = target.no_clobber ? link(temp.c_str(), to.c_str()) == 0
                                          : rename(temp.c_str(), to.c_str()) == 0;
    if (!placed && target.no_clobber && errno == EEXIST) {
      *kept = true;
    } else if (!placed) {
      *err = "cannot write " + target.path + ": " + std::strerror(errno);
      rc = kExitLocalWrite;
    }
  }
  if (rc != kExitOk || target.no_clobber) unlink(temp.c_str());
  return rc;
}

int FetchBytes(const GlobalOptions& global, const std::string& name, std::string* bytes,
               std::string* err) {
  bytes->clear();
  if (name.size() > kMaxFetchName) {
    *err = "a name of at most " + std::to_string(kMaxFetchName) + " bytes can be fetched";
    return kExitUsage;
  }
  const int fd = memfd_create("puxras-fetch", MFD_CLOEXEC);
  if (fd < 0) {
    *err = std::string("cannot hold the file in memory: ") + std::strerror(errno);
    return kExitLocalWrite;
  }
  std::uint64_t size = 0;
  int rc = 0;
  {
    ChunkWriter writer(fd);
    rc = Receive(global, name, fd, writer, true, &size, err);
  }
  bytes->resize(rc == kExitOk ? size : 0);
  if (rc == kExitOk &&
      pread(fd, bytes->data(), bytes->size(), 0) != static_cast<ssize_t>(bytes->size())) {
    *err = std::string("cannot read the fetched file back from memory: ") + std::strerror(errno);
    rc = kExitLocalWrite;
  }
  close(fd);
  return rc;
}

}  // namespace puxras
