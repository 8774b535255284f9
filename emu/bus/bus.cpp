#include "emu/bus/bus.h"

#include <nats/nats.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "emu/bus/trust.h"

namespace bus {
namespace {

constexpr int kReconnectWaitMs = 250;
constexpr int kPingIntervalMs = 2000;
constexpr int kMaxPingsOut = 2;
constexpr std::int64_t kJsTimeoutMs = 3000;
constexpr int kReconnectBufferBytes = 8 * 1024 * 1024;
constexpr std::size_t kGetters = 64;
// How long a closing connection waits for the server to confirm it sends nothing more.
constexpr std::int64_t kCloseFlushMs = 500;
// Published messages held to be destroyed together (see NatsBus::Retire): at most this many,
// or this many bytes of payload.
constexpr std::size_t kRetiredMessages = 64;
constexpr std::size_t kRetiredBytes = 128 * 1024;

std::string Why(natsStatus s) {
  std::string text = natsStatus_GetText(s);
  const char* last = nats_GetLastError(nullptr);
  if (last != nullptr && *last != '\0' && text != last) text += ": " + std::string(last);
  return text;
}

struct Relay;

struct Subscription {
  Relay* relay;
  std::function<void(Message&&)> handler;
  natsSubscription* sub = nullptr;
};

// What the library's callbacks reach: the library may still call them after the connection
// is closed and destroyed, from its own threads, so this outlives every Bus. Once closed, no
// handler of the owner runs again.
struct Relay {
  std::shared_mutex gate;  // held shared by every callback, whole when the owner goes
  bool closed = false;
  std::function<void(State, const std::string&)> on_state;
  std::function<void(const std::string&)> on_error;
  std::vector<std::unique_ptr<Subscription>> subs;
};

// Never freed: a process makes one Bus or a few, and their relays stay reachable.
Relay* NewRelay() {
  static std::mutex mu;
  static auto* relays = new std::vector<std::unique_ptr<Relay>>;
  std::lock_guard<std::mutex> lock(mu);
  relays->push_back(std::make_unique<Relay>());
  return relays->back().get();
}

class NatsBus final : public Bus {
 public:
  explicit NatsBus(Options o) : options_(std::move(o)), relay_(NewRelay()) {
    relay_->on_state = options_.on_state;
    relay_->on_error = options_.on_error;
  }

  ~NatsBus() override {
    {
      // No handler runs once this has the gate: the owner may be going away.
      std::unique_lock<std::shared_mutex> gate(relay_->gate);
      relay_->closed = true;
    }
    for (natsMsg* m : retired_) natsMsg_Destroy(m);
    if (kv_ != nullptr) kvStore_Destroy(kv_);
    if (js_ != nullptr) jsCtx_Destroy(js_);
    // The subscriptions end first, and the server's answer to a flush says that it sends
    // nothing more: a connection closed while a message is coming in (a stream's chunk, say)
    // leaves the client library holding the part it has read, which it never frees.
    for (auto& s : relay_->subs) {
      if (s->sub != nullptr) natsSubscription_Unsubscribe(s->sub);
    }
    if (nc_ != nullptr && natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED)
      natsConnection_FlushTimeout(nc_, kCloseFlushMs);
    if (nc_ != nullptr) natsConnection_Close(nc_);
    for (auto& s : relay_->subs) {
      if (s->sub != nullptr) natsSubscription_Destroy(s->sub);
      s->sub = nullptr;
    }
    if (nc_ != nullptr) natsConnection_Destroy(nc_);
    if (opts_ != nullptr) natsOptions_Destroy(opts_);
  }

  bool Start(std::string* err) {
    natsStatus s = natsOptions_Create(&opts_);
    std::vector<const char*> urls;
    for (const std::string& u : options_.servers) urls.push_back(u.c_str());
    bool tls = !options_.ca_file.empty();
    for (const std::string& u : options_.servers) tls = tls || u.rfind("tls://", 0) == 0;
    if (s == NATS_OK) s = natsOptions_SetServers(opts_, urls.data(), static_cast<int>(urls.size()));
    if (s == NATS_OK && !options_.user.empty()) {
      s = natsOptions_SetUserInfo(opts_, options_.user.c_str(), options_.password.c_str());
    }
    if (s == NATS_OK && !options_.token.empty())
      s = natsOptions_SetToken(opts_, options_.token.c_str());
    if (s == NATS_OK && tls) {
      const std::string system_cas =
          WithoutDefaultTrust([&] { s = natsOptions_SetSecure(opts_, true); });
      const std::string& cas = options_.ca_file.empty() ? system_cas : options_.ca_file;
      if (s == NATS_OK) s = natsOptions_LoadCATrustedCertificates(opts_, cas.c_str());
    }
    if (s == NATS_OK && !options_.inbox_prefix.empty()) {
      s = natsOptions_SetCustomInboxPrefix(opts_, options_.inbox_prefix.c_str());
    }
    if (s == NATS_OK && !options_.name.empty())
      s = natsOptions_SetName(opts_, options_.name.c_str());
    if (s == NATS_OK) s = natsOptions_SetTimeout(opts_, options_.connect_timeout_ms);
    if (s == NATS_OK) s = natsOptions_SetSendAsap(opts_, options_.send_at_once);
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts_, -1);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts_, kReconnectWaitMs);
    if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(opts_, kReconnectBufferBytes);
    if (s == NATS_OK) s = natsOptions_SetPingInterval(opts_, kPingIntervalMs);
    if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(opts_, kMaxPingsOut);
    if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(opts_, &OnDisconnected, relay_);
    if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts_, &OnReconnected, relay_);
    if (s == NATS_OK) s = natsOptions_SetClosedCB(opts_, &OnClosed, relay_);
    if (s == NATS_OK) s = natsOptions_SetErrorHandler(opts_, &OnError, relay_);
    if (s == NATS_OK && !options_.wait_for_server) {
      s = natsOptions_SetRetryOnFailedConnect(opts_, true, &OnConnected, relay_);
    }
    if (s != NATS_OK) {
      *err = "the bus options are refused: " + Why(s);
      return false;
    }
    s = natsConnection_Connect(&nc_, opts_);
    if (s == NATS_OK) {
      Tell(nc_, relay_, State::kConnected);
      return true;
    }
    if (s == NATS_NOT_YET_CONNECTED) return true;
    *err = "cannot connect to the bus (" + ServerList() + "): " + Why(s);
    return false;
  }

  bool Subscribe(const std::string& subject, std::function<void(Message&&)> handler,
                 std::string* err) override {
    auto sub = std::make_unique<Subscription>();
    sub->relay = relay_;
    sub->handler = std::move(handler);
    const natsStatus s =
        natsConnection_Subscribe(&sub->sub, nc_, subject.c_str(), &OnMessage, sub.get());
    if (s != NATS_OK) {
      *err = "cannot subscribe to " + subject + ": " + Why(s);
      return false;
    }
    // Nothing is dropped for a burst: the host's own limits bound what a requester queues.
    natsSubscription_SetPendingLimits(sub->sub, -1, -1);
    std::unique_lock<std::shared_mutex> gate(relay_->gate);
    relay_->subs.push_back(std::move(sub));
    return true;
  }

  bool Publish(const std::string& subject, const std::string& reply,
               const std::vector<std::uint8_t>& data,
               const std::map<std::string, std::string>& headers, std::string* err) override {
    natsMsg* m = nullptr;
    natsStatus s =
        natsMsg_Create(&m, subject.c_str(), reply.empty() ? nullptr : reply.c_str(),
                       reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
    for (auto it = headers.begin(); s == NATS_OK && it != headers.end(); ++it) {
      s = natsMsgHeader_Set(m, it->first.c_str(), it->second.c_str());
    }
    if (s == NATS_OK) s = natsConnection_PublishMsg(nc_, m);
    Retire(m, data.size());
    if (s != NATS_OK) {
      *err = "cannot publish on " + subject + ": " + Why(s);
      return false;
    }
    return true;
  }

  std::string NewInbox() override {
    natsInbox* inbox = nullptr;
    std::string unique = "0";
    if (natsInbox_Create(&inbox) == NATS_OK) {
      const std::string full = inbox;
      unique = full.substr(full.rfind('.') + 1);
      natsInbox_Destroy(inbox);
    }
    return (options_.inbox_prefix.empty() ? std::string("_INBOX") : options_.inbox_prefix) + "." +
           unique;
  }

  bool Flush(int timeout_ms, std::string* err) override {
    const natsStatus s = natsConnection_FlushTimeout(nc_, timeout_ms);
    if (s == NATS_OK) return true;
    *err = "the bus did not take what was sent: " + Why(s);
    return false;
  }

  bool Connected() const override {
    return natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED;
  }

  std::string ServerId() const override {
    char id[128] = "";
    if (natsConnection_GetConnectedServerId(nc_, id, sizeof id) != NATS_OK) return "";
    return id;
  }

  bool OpenBucket(const std::string& bucket, int replicas, bool create, std::string* err) override {
    natsStatus s = NATS_OK;
    if (js_ == nullptr) {
      jsOptions jo;
      jsOptions_Init(&jo);
      jo.Wait = kJsTimeoutMs;
      s = natsConnection_JetStream(&js_, nc_, &jo);
    }
    if (s == NATS_OK && kv_ == nullptr) {
      bucket_ = bucket;
      s = js_KeyValue(&kv_, js_, bucket.c_str());
      if (s == NATS_NOT_FOUND && create) {
        kvConfig kc;
        kvConfig_Init(&kc);
        kc.Bucket = bucket.c_str();
        kc.History = 1;
        kc.Replicas = replicas;
        s = js_CreateKeyValue(&kv_, js_, &kc);
      }
    }
    if (s != NATS_OK) {
      *err = "cannot open the key-value bucket " + bucket + ": " + Why(s);
      return false;
    }
    return true;
  }

  bool Put(const std::string& key, const std::string& value, std::string* err) override {
    std::uint64_t rev = 0;
    const natsStatus s =
        kvStore_Put(&rev, kv_, key.c_str(), value.data(), static_cast<int>(value.size()));
    if (s == NATS_OK) return true;
    *err = "cannot write the key " + key + ": " + Why(s);
    return false;
  }

  bool Keys(std::vector<std::string>* keys, std::string* err) override {
    // From the stream's own count of messages by subject: one request to the stream's leader,
    // where a watcher's consumer may not come up while a server of the cluster is gone.
    jsOptions o;
    jsOptions_Init(&o);
    const std::string filter = "$KV." + bucket_ + ".>";
    o.Stream.Info.SubjectsFilter = filter.c_str();
    jsStreamInfo* si = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    const natsStatus s = js_GetStreamInfo(&si, js_, ("KV_" + bucket_).c_str(), &o, &code);
    if (s == NATS_OK && si->State.Subjects != nullptr) {
      for (int i = 0; i < si->State.Subjects->Count; ++i) {
        keys->push_back(std::string(si->State.Subjects->List[i].Subject).substr(filter.size() - 1));
      }
    }
    if (si != nullptr) jsStreamInfo_Destroy(si);
    if (s == NATS_OK) return true;
    *err = "cannot read the key-value bucket's keys: " + Why(s);
    return false;
  }

  bool Entries(std::map<std::string, Entry>* entries, std::string* err) override {
    std::vector<std::string> keys;
    if (!Keys(&keys, err)) return false;
    natsStatus s = NATS_OK;
    // A value is a request to the leader each: kGetters of them in flight at once, since one
    // after another they took a round trip per station.
    std::vector<kvEntry*> got(keys.size(), nullptr);
    std::vector<natsStatus> status(got.size(), NATS_OK);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> getters;
    for (std::size_t n = 0; n < std::min(kGetters, got.size()); ++n) {
      getters.emplace_back([&] {
        for (std::size_t i; (i = next++) < got.size();)
          status[i] = kvStore_Get(&got[i], kv_, keys[i].c_str());
        nats_ReleaseThreadMemory();
      });
    }
    for (std::thread& t : getters) t.join();
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (status[i] == NATS_OK) {
        Entry& out = (*entries)[keys[i]];
        out.value.assign(static_cast<const char*>(kvEntry_Value(got[i])),
                         static_cast<std::size_t>(kvEntry_ValueLen(got[i])));
        out.stored_unix_ns = kvEntry_Created(got[i]);
      } else if (status[i] != NATS_NOT_FOUND) {
        s = status[i];
      }
      if (got[i] != nullptr) kvEntry_Destroy(got[i]);
    }
    if (s == NATS_OK) return true;
    *err = "cannot read the key-value bucket: " + Why(s);
    return false;
  }

 private:
  // natsMsg_Destroy hands the message to the client library's collector thread and wakes that
  // thread when it is idle: a wake-up for every message published, which for a station's
  // file stream is one a chunk. Once published, a message is the library's no more (its bytes
  // went into the connection's buffer), so published messages are held and destroyed a batch at
  // a time, and the collector wakes about once a batch.
  void Retire(natsMsg* m, std::size_t bytes) {
    std::vector<natsMsg*> batch;
    {
      std::lock_guard<std::mutex> lock(retired_mu_);
      retired_.push_back(m);
      retired_bytes_ += bytes;
      if (retired_.size() < kRetiredMessages && retired_bytes_ < kRetiredBytes) return;
      batch.swap(retired_);
      retired_bytes_ = 0;
    }
    for (natsMsg* r : batch) natsMsg_Destroy(r);
  }

  std::string ServerList() const {
    std::string list;
    for (const std::string& u : options_.servers) list += (list.empty() ? "" : ", ") + u;
    return list;
  }

  static void Tell(natsConnection* nc, void* relay, State state) {
    auto* r = static_cast<Relay*>(relay);
    std::shared_lock<std::shared_mutex> gate(r->gate);
    if (r->closed || !r->on_state) return;
    char url[256] = "";
    if (nc == nullptr || natsConnection_GetConnectedUrl(nc, url, sizeof url) != NATS_OK)
      url[0] = '\0';
    r->on_state(state, url);
  }

  static void OnConnected(natsConnection* nc, void* r) { Tell(nc, r, State::kConnected); }
  static void OnDisconnected(natsConnection* nc, void* r) { Tell(nc, r, State::kDisconnected); }
  static void OnReconnected(natsConnection* nc, void* r) { Tell(nc, r, State::kReconnected); }
  static void OnClosed(natsConnection* nc, void* r) { Tell(nc, r, State::kClosed); }

  static void OnError(natsConnection* nc, natsSubscription*, natsStatus s, void* relay) {
    auto* b = static_cast<Relay*>(relay);
    std::shared_lock<std::shared_mutex> gate(b->gate);
    if (b->closed || !b->on_error) return;
    const char* last = nullptr;
    natsConnection_GetLastError(nc, &last);
    b->on_error(last != nullptr && *last != '\0' ? last : natsStatus_GetText(s));
  }

  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
    auto* sub = static_cast<Subscription*>(closure);
    std::shared_lock<std::shared_mutex> gate(sub->relay->gate);
    if (sub->relay->closed) {
      natsMsg_Destroy(m);
      return;
    }
    Message msg;
    msg.subject = natsMsg_GetSubject(m);
    if (const char* r = natsMsg_GetReply(m)) msg.reply = r;
    const auto* data = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(m));
    msg.data.assign(data, data + natsMsg_GetDataLength(m));
    msg.no_responders = natsMsg_IsNoResponders(m);
    const char** keys = nullptr;
    int count = 0;
    if (natsMsgHeader_Keys(m, &keys, &count) == NATS_OK) {
      for (int i = 0; i < count; ++i) {
        const char* value = nullptr;
        if (natsMsgHeader_Get(m, keys[i], &value) == NATS_OK && value != nullptr)
          msg.headers[keys[i]] = value;
      }
      free(keys);
    }
    natsMsg_Destroy(m);
    sub->handler(std::move(msg));
  }

  const Options options_;
  natsOptions* opts_ = nullptr;
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
  kvStore* kv_ = nullptr;
  std::string bucket_;
  Relay* const relay_;
  std::mutex retired_mu_;
  std::vector<natsMsg*> retired_;  // published, to be destroyed with the next batch
  std::size_t retired_bytes_ = 0;
};

}  // namespace

const char* StateName(State s) {
  switch (s) {
    case State::kConnected:
      return "connected";
    case State::kDisconnected:
      return "disconnected";
    case State::kReconnected:
      return "reconnected";
    case State::kClosed:
      return "closed";
  }
  return "?";
}

Options ConnectAs(const std::vector<std::string>& servers, const std::string& user,
                  const std::string& password, const std::string& token,
                  const std::string& ca_file) {
  Options o;
  o.servers = servers;
  o.user = user;
  o.password = password;
  o.token = token;
  o.ca_file = ca_file;
  return o;
}

void Release(int timeout_ms) {
  // The client library's last cleanup (now, or later on one of its threads) frees OpenSSL's
  // list of compression methods but leaves OpenSSL pointing at it, and OpenSSL frees the list
  // again as the process ends: a crash in a process that used TLS of its own as well (a
  // station host with its TCP listener). The list is taken from OpenSSL first, so that the
  // library frees nothing, and freed here. TLS goes on without it: compression is off.
  STACK_OF(SSL_COMP)* methods = SSL_COMP_set0_compression_methods(nullptr);
  nats_CloseAndWait(timeout_ms);
  sk_SSL_COMP_pop_free(methods, [](SSL_COMP* method) { OPENSSL_free(method); });
}

std::unique_ptr<Bus> Bus::Open(const Options& options, std::string* err) {
  auto b = std::make_unique<NatsBus>(options);
  if (!b->Start(err)) return nullptr;
  return b;
}

}  // namespace bus
