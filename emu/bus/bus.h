// The fleet's message bus: the few NATS calls the station host and puxfleet make, behind a
// small interface of their own, so that nothing else sees the client library.
//
// A Bus is one connection to a NATS cluster. It connects in the background and keeps trying
// every server named (and those the cluster tells of) for as long as it lives; what is
// published while it has no server is buffered by the library and sent once it has one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bus {

enum class State { kConnected, kDisconnected, kReconnected, kClosed };
const char* StateName(State s);

struct Options {
  std::vector<std::string> servers;
  std::string user;  // with password; or token; never both
  std::string password;
  std::string token;
  // PEM, the only CAs trusted; empty: the system bundle (emu/bus/trust.h). TLS is used when
  // this is set or a URL is tls://.
  std::string ca_file;
  std::string inbox_prefix;      // the subject prefix of this connection's inboxes ("" = _INBOX)
  std::string name;              // what the servers show for this connection
  bool wait_for_server = false;  // Open returns only once connected (or failed)
  int connect_timeout_ms = 2000;
  // Publish writes to the server from the caller's thread, rather than handing each message to
  // the client library's flusher thread: one thread wake-up less a message, for a publisher
  // that sends many large messages (a station's file streams).
  bool send_at_once = false;
  std::function<void(State state, const std::string& server)> on_state;
  // Errors the servers report later (a permission refused, a slow consumer).
  std::function<void(const std::string& error)> on_error;
};

// Options with where to connect and who to be, the rest as they come.
Options ConnectAs(const std::vector<std::string>& servers, const std::string& user,
                  const std::string& password, const std::string& token,
                  const std::string& ca_file);

// Waits, at most timeout_ms, until the client library's own threads have let go of every
// connection destroyed, so that the process can end without them still at work. Call it once,
// after every Bus is gone.
void Release(int timeout_ms);

struct Message {
  std::string subject;
  std::string reply;
  std::vector<std::uint8_t> data;
  std::map<std::string, std::string> headers;
  bool no_responders = false;  // the servers' answer that nobody listens on the subject
};

struct Entry {
  std::string value;
  std::int64_t stored_unix_ns = 0;  // the servers' clock
};

class Bus {
 public:
  // False with the reason when the options are refused or, with wait_for_server, when no
  // server takes the connection.
  static std::unique_ptr<Bus> Open(const Options& options, std::string* err);
  virtual ~Bus() = default;

  // Calls handler for each message on subject (wildcards allowed), on the library's thread
  // for this subscription, one message at a time.
  virtual bool Subscribe(const std::string& subject, std::function<void(Message&&)> handler,
                         std::string* err) = 0;
  virtual bool Publish(const std::string& subject, const std::string& reply,
                       const std::vector<std::uint8_t>& data,
                       const std::map<std::string, std::string>& headers, std::string* err) = 0;
  // A subject unique to this connection under its inbox prefix.
  virtual std::string NewInbox() = 0;
  // Waits until what was published has reached a server. False when it did not in time.
  virtual bool Flush(int timeout_ms, std::string* err) = 0;
  virtual bool Connected() const = 0;
  // The id of the server this connection is on now; "" while it is on none.
  virtual std::string ServerId() const = 0;

  // The JetStream key-value bucket named bucket: opened, or made with replicas copies when
  // create is set and it is not there yet.
  virtual bool OpenBucket(const std::string& bucket, int replicas, bool create,
                          std::string* err) = 0;
  virtual bool Put(const std::string& key, const std::string& value, std::string* err) = 0;
  // Every key of the bucket: one request, where its values take one each.
  virtual bool Keys(std::vector<std::string>* keys, std::string* err) = 0;
  // Every key of the bucket with its value and when the servers stored it.
  virtual bool Entries(std::map<std::string, Entry>* entries, std::string* err) = 0;
};

}  // namespace bus
