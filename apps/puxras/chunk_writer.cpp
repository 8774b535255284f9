#include "apps/puxras/chunk_writer.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace puxras {
namespace {

// Writes every byte of the chunks, as few calls as the system allows; 0 or an errno value.
template <typename Chunks>
int WriteChunks(int fd, Chunks& chunks) {
  std::vector<iovec> iov;
  for (auto& c : chunks) {
    if (c.frame.size() > c.offset)
      iov.push_back({c.frame.data() + c.offset, c.frame.size() - c.offset});
  }
  std::size_t first = 0;
  while (first < iov.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    const ssize_t n = writev(fd, iov.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    auto left = static_cast<std::size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

ChunkWriter::ChunkWriter(int fd) : fd_(fd) {
  // The writer blocks every signal, so that an interrupt still reaches the receiving thread,
  // which notes it and ends the retrieval as it did without a writer.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ChunkWriter::~ChunkWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    flush_ = true;
  }
  work_.notify_one();
  thread_.join();
}

bool ChunkWriter::Put(std::string frame, std::size_t offset) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return error_ != 0 || queue_.size() < kMaxQueued; });
  if (error_ != 0) return false;
  queue_.push_back({std::move(frame), offset});
  // A writer that is busy looks at the queue again when it is done, without being woken.
  const bool wake = !writing_ && queue_.size() == kBatch;
  lock.unlock();
  if (wake) work_.notify_one();
  return true;
}

bool ChunkWriter::Drain() {
  std::unique_lock lock(mutex_);
  flush_ = true;
  work_.notify_one();
  room_.wait(lock, [&] { return error_ != 0 || (queue_.empty() && !writing_); });
  flush_ = false;
  return error_ == 0;
}

std::string ChunkWriter::Spare() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::string frame = std::move(spare_.back());
  spare_.pop_back();
  return frame;
}

int ChunkWriter::Error() {
  std::lock_guard lock(mutex_);
  return error_;
}

void ChunkWriter::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock,
               [&] { return queue_.size() >= kBatch || (flush_ && !queue_.empty()) || stop_; });
    if (queue_.empty()) return;
    std::deque<Chunk> taken;
    taken.swap(queue_);
    writing_ = true;
    // After a failed write the rest is only dropped: the file is not completed anyway.
    const bool failed = error_ != 0;
    lock.unlock();
    room_.notify_all();
    const int err = failed ? 0 : WriteChunks(fd_, taken);
    lock.lock();
    for (Chunk& c : taken) {
      if (spare_.size() == kBatch) break;
      spare_.push_back(std::move(c.frame));
    }
    writing_ = false;
    if (err != 0) error_ = err;
    room_.notify_all();
  }
}

}  // namespace puxras
