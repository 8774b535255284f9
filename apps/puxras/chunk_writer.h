// Writing a fetched file's chunks on a thread of their own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace puxras {

// Writes the chunks handed to it to fd, in order, on its own thread, so that the next chunk's
// request and response need not wait for the file system: a chunk's write into the page cache
// takes about as long as the station takes to read the next one. The writer is woken once
// kBatch chunks wait (waking it for each costs the receiving thread more than the write), or
// to finish; at most kMaxQueued chunks wait at once, and a hand-over beyond that waits.
class ChunkWriter {
 public:
  explicit ChunkWriter(int fd);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Queues frame's bytes from offset on; false once a write has failed (Error() says why).
  bool Put(std::string frame, std::size_t offset);
  // Waits until every queued chunk is written; false if one failed.
  bool Drain();
  // A frame the writer is done with, to receive the next response into (its bytes are
  // written over, and its room needs no allocating or clearing), or an empty string.
  std::string Spare();
  // The errno value of the write that failed, 0 while none has.
  int Error();

 private:
  static constexpr std::size_t kBatch = 16;
  static constexpr std::size_t kMaxQueued = 4 * kBatch;
  struct Chunk {
    std::string frame;
    std::size_t offset;
  };
  void Run();

  const int fd_;
  std::mutex mutex_;
  std::condition_variable work_;  // a batch waits, or the writer is to flush or stop
  std::condition_variable room_;  // a chunk was written, or a write failed
  std::deque<Chunk> queue_;
  std::vector<std::string> spare_;  // at most kBatch written frames
  bool writing_ = false;            // the writer holds chunks taken from the queue
  bool flush_ = false;  // the writer is to take what waits, however little: a drain or a stop
  bool stop_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace puxras
