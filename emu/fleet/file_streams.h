// Files streamed from the station to operators over the bus. The chunk loop runs here, beside
// the handler: for each stream this asks the host for chunks 0, 1, 2, ... of the file exactly
// as a requester on srd.sock would, one at a time, as a requester of the host of its own
// (stream_requester.h: the mailslot's prefix carries the operator's uid, [security] judges
// every chunk request, and the retrieval lease and work file are the host's as for anyone),
// and publishes each chunk's bytes on the stream's subject from the stream's own thread.
// At most the operator's window of chunks goes out unacknowledged: a slow operator slows the
// loop down, and what the station holds stays one window. The end carries the size and the
// SHA-256 of exactly the bytes sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "emu/fleet/bus_requesters.h"
#include "emu/fleet/stream_requester.h"

namespace emu::fleet {

// Publishes one message on a subject (no reply subject): the requesters' way to reply.
using PublishFn = ReplyFn;

class FileStreams {
 public:
  // Streams in progress at once on a station; a start beyond them is answered busy.
  static constexpr std::size_t kMaxStreams = 8;

  // server_id tells which server the station's bus connection is on now (for a start's lanes).
  FileStreams(const std::string& station_id, AdoptFn adopt, PublishFn publish,
              std::function<std::string()> server_id = {});
  ~FileStreams();
  FileStreams(const FileStreams&) = delete;
  FileStreams& operator=(const FileStreams&) = delete;

  // Ends every stream (each told failed) and lets the host's requesters go.
  void Stop();
  // A message of operator op (uid for [security]) on the station's get subject. Returns the
  // reply a start gets (its Pux-Outcome), or nothing for an acknowledgement or a cancel.
  Headers Take(const std::string& op, uid_t uid, const Headers& headers,
               const std::vector<u8>& payload);

 private:
  struct Stream {
    std::string op;
    std::string run;      // the operator's run that asked for it
    std::string subject;  // where its chunks go: under its lane's token, or under run
    std::string id;       // that run's id of the stream
    uid_t uid = 0;
    std::string name;
    unsigned window = 1;
    std::uint64_t acked = 0;  // chunks the operator has taken
    std::uint64_t sent_bytes = 0;
    bool cancelled = false;
    bool done = false;
    bool window_full = false;                          // the thread waits for an acknowledgement
    std::chrono::steady_clock::time_point last_heard;  // the operator's last acknowledgement
    int wake_fd = -1;  // an eventfd: readable when the thread is to look at the stream again
    std::thread thread;
    ~Stream();
  };

  void Run(Stream* s);
  // The host's response to s's chunk request index; false, after telling the operator why,
  // when the request got none, or the stream is cancelled, the host is stopping or the
  // operator has gone silent.
  bool NextResponse(Stream* s, StreamRequester* host, u32 index, std::span<const u8>* response);
  // Waits until s may send one more chunk; false, with why in *why unless cancelled, when the
  // stream is cancelled, the host is stopping or the operator has gone silent.
  bool WindowOpen(Stream* s, std::uint64_t sent, std::string* why);
  static void Wake(const Stream& s);
  // False, with why, when the stream is to end now; call with mu_ held.
  bool GoesOn(const Stream& s, std::string* why) const;
  void Fail(const Stream& s, const std::string& outcome, const std::string& reason,
            const Headers& extra = {});
  static std::string Key(const std::string& op, const std::string& run, const std::string& id) {
    return op + " run " + run + " stream " + id;
  }
  std::string Key(const Stream& s) const { return Key(s.op, s.run, s.id); }
  void Reap();

  const std::string station_id_;
  const AdoptFn adopt_;
  const PublishFn publish_;
  const std::function<std::string()> server_id_;
  std::mutex mu_;
  bool stopping_ = false;
  std::map<std::string, std::unique_ptr<Stream>> streams_;  // by op and stream id
};

}  // namespace emu::fleet
