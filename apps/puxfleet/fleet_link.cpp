#include "apps/puxfleet/fleet_link.h"

#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "emu/fleet/bus_requesters.h"
#include "emu/fleet/presence.h"
#include "emu/fleet/station_bus.h"

namespace puxfleet {
namespace {

using Clock = std::chrono::steady_clock;

// A query asked again after its station was off the bus waits this long first, so that a
// station reconnecting after a server's loss is back.
constexpr auto kRetryPause = std::chrono::milliseconds(500);
// How long a connection to one server for a run's file streams may take to open.
constexpr int kLaneConnectMs = 1000;
// How long the presence records are asked for before the bus counts as unusable.
constexpr auto kPresenceFor = std::chrono::seconds(20);
// After the servers refused a publish: how long the queries in flight still wait, and how long
// each publish then waits for a refusal.
constexpr auto kRefusalGrace = std::chrono::seconds(1);
constexpr int kCarefulWaitMs = 20;

struct Flight {
  std::size_t index;
  std::string subject;
  Clock::time_point deadline;
};

Outcome FromHeader(const std::string& value) {
  using namespace emu::fleet;
  if (value == kRefused) return Outcome::kRefused;
  if (value == kNoResponse) return Outcome::kNoResponse;
  if (value == kBusy) return Outcome::kBusy;
  if (value == kInvalid) return Outcome::kInvalid;
  return Outcome::kClosed;
}

bool Retried(Outcome o) {
  return o == Outcome::kNotOnBus || o == Outcome::kTimedOut || o == Outcome::kBusy ||
         o == Outcome::kClosed;
}

// A connection of the operator of b to servers, open once a server has taken it.
bus::Options OperatorOptions(const OperatorBus& b, const std::vector<std::string>& servers) {
  bus::Options o = bus::ConnectAs(servers, b.user, b.password, b.token, b.ca_file);
  o.inbox_prefix = emu::fleet::OperatorInboxPrefix(b.operator_name);
  o.name = "puxfleet " + b.operator_name;
  o.wait_for_server = true;
  return o;
}

}  // namespace

struct FleetLink::State {
  std::unique_ptr<bus::Bus> bus;
  OperatorBus config;
  std::string op;
  std::string inbox;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, Flight> flights;  // by reply subject
  std::deque<std::pair<std::string, bus::Message>> arrived;
  std::deque<std::string> refused_subjects;  // publishes the servers refused
  std::string refused_inbox;                 // the servers' refusal of the inbox subscription
};

std::string OutcomeText(const Answer& a, double timeout) {
  switch (a.outcome) {
    case Outcome::kAnswered:
      return "answered";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kNoResponse:
      return "no response";
    case Outcome::kNotOnBus:
      return "not on the bus";
    case Outcome::kTimedOut: {
      char text[64];
      std::snprintf(text, sizeof text, "timed out after %g s", timeout);
      return text;
    }
    case Outcome::kUnknown:
      return "outcome unknown";
    case Outcome::kBusy:
      return "busy";
    case Outcome::kClosed:
      return "let go";
    case Outcome::kInvalid:
      return "invalid request";
    case Outcome::kServerRefused:
      return "refused by the servers";
  }
  return "?";
}

const char* OutcomeKey(Outcome o) {
  switch (o) {
    case Outcome::kAnswered:
      return "answered";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kNoResponse:
      return "no_response";
    case Outcome::kNotOnBus:
      return "not_on_bus";
    case Outcome::kTimedOut:
      return "timed_out";
    case Outcome::kUnknown:
      return "unknown";
    case Outcome::kBusy:
      return "busy";
    case Outcome::kClosed:
      return "let_go";
    case Outcome::kInvalid:
      return "invalid";
    case Outcome::kServerRefused:
      return "server_refused";
  }
  return "?";
}

FleetLink::FleetLink() : s_(std::make_unique<State>()) {}
// The connection goes first: its handlers use the rest.
FleetLink::~FleetLink() { s_->bus.reset(); }

bool FleetLink::Open(const OperatorBus& b, std::string* err) {
  bus::Options o = OperatorOptions(b, b.servers);
  State* s = s_.get();
  o.on_error = [s](const std::string& e) {
    // The servers name the subject they refused: `Permissions Violation for Publish to "S"`.
    const std::size_t open = e.find('"');
    const std::size_t close = e.rfind('"');
    std::lock_guard<std::mutex> lock(s->mu);
    if (e.find("Permissions Violation for Subscription") != std::string::npos) s->refused_inbox = e;
    if (e.find("Permissions Violation for Publish") == std::string::npos || open == close) return;
    s->refused_subjects.push_back(e.substr(open + 1, close - open - 1));
    s->cv.notify_all();
  };
  s_->op = b.operator_name;
  s_->config = b;
  s_->bus = bus::Bus::Open(o, err);
  if (s_->bus == nullptr) return false;
  s_->inbox = s_->bus->NewInbox();
  if (!s_->bus->Subscribe(
          s_->inbox + ".*",
          [s](bus::Message&& m) {
            std::lock_guard<std::mutex> lock(s->mu);
            s->arrived.emplace_back(m.subject, std::move(m));
            s->cv.notify_all();
          },
          err)) {
    return false;
  }
  return true;
}

bus::Bus* FleetLink::Connection() const { return s_->bus.get(); }

std::vector<std::unique_ptr<bus::Bus>> FleetLink::OpenEach() const {
  const OperatorBus& b = s_->config;
  // Side by side, and briefly: a server that is down costs the run its lane, not its time.
  std::vector<std::unique_ptr<bus::Bus>> each(b.servers.size());
  std::vector<std::thread> opening;
  for (std::size_t i = 0; i < b.servers.size(); ++i) {
    opening.emplace_back([&b, &each, i] {
      bus::Options o = OperatorOptions(b, {b.servers[i]});
      o.connect_timeout_ms = kLaneConnectMs;
      // Its acknowledgements go out from the thread that wrote the chunks, without a wake-up.
      o.send_at_once = true;
      std::string err;
      each[i] = bus::Bus::Open(o, &err);
    });
  }
  for (std::thread& t : opening) t.join();
  std::erase(each, nullptr);
  return each;
}

const std::string& FleetLink::Operator() const { return s_->op; }

bool FleetLink::Refused(std::string* err) const {
  // The servers' refusal comes on its own, after the request that then times out.
  std::lock_guard<std::mutex> lock(s_->mu);
  if (s_->refused_inbox.empty()) return false;
  *err = "the servers refused this operator's inbox " + s_->inbox + " (" + s_->refused_inbox +
         "): is the bus file's operator the name of its user?";
  return true;
}

bool FleetLink::FromPresence(const std::function<bool(std::string*)>& read, std::string* err) {
  // Right after the loss of a server the bucket may have no leader until the other two have
  // elected one, which on a busy machine takes longer than one try's wait.
  const auto until = Clock::now() + kPresenceFor;
  for (;;) {
    if (s_->bus->OpenBucket(emu::fleet::kPresenceBucket, emu::fleet::kPresenceReplicas, false,
                            err) &&
        read(err)) {
      return true;
    }
    if (Refused(err) || Clock::now() >= until) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
}

bool FleetLink::Presence(std::map<std::string, bus::Entry>* entries, std::string* err) {
  return FromPresence(
      [&](std::string* e) {
        entries->clear();
        return s_->bus->Entries(entries, e);
      },
      err);
}

bool FleetLink::Stations(const std::vector<std::string>& patterns, std::vector<std::string>* ids,
                         std::string* err) {
  // The names alone: the values (when each was last seen) are a request each.
  std::vector<std::string> known;
  if (!FromPresence(
          [&](std::string* e) {
            known.clear();
            return s_->bus->Keys(&known, e);
          },
          err)) {
    return false;
  }
  std::sort(known.begin(), known.end());
  for (const std::string& id : known) {
    bool match = patterns.empty();
    for (const std::string& p : patterns) match = match || fnmatch(p.c_str(), id.c_str(), 0) == 0;
    if (match) ids->push_back(id);
  }
  return true;
}

std::vector<Answer> FleetLink::AskAll(
    const std::vector<Ask>& asks, unsigned jobs, double timeout,
    const std::function<void(std::size_t, std::size_t)>& progress) {
  std::vector<Answer> answers(asks.size());
  for (std::size_t i = 0; i < asks.size(); ++i) answers[i].station = asks[i].station;
  const auto wait =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  std::deque<std::pair<std::size_t, Clock::time_point>> todo;  // with the time it may go
  for (std::size_t i = 0; i < asks.size(); ++i) todo.emplace_back(i, Clock::time_point{});
  std::size_t done = 0;
  std::uint64_t serial = 0;
  bool careful = false;
  State& s = *s_;
  std::unique_lock<std::mutex> lock(s.mu);
  // The end of one request: asked again when it may be, else final.
  auto finish = [&](std::size_t i, Outcome o, std::string response, std::string reason) {
    Answer& a = answers[i];
    if (asks[i].change && o == Outcome::kTimedOut) o = Outcome::kUnknown;
    if (!asks[i].change && Retried(o) && a.attempts < kAttempts) {
      todo.emplace_back(i,
                        Clock::now() + (o == Outcome::kTimedOut ? Clock::duration{} : kRetryPause));
      return;
    }
    a.outcome = o;
    a.response = std::move(response);
    a.reason = std::move(reason);
    ++done;
    if (progress) progress(done, asks.size());
  };
  while (done < asks.size()) {
    const Clock::time_point now = Clock::now();
    // Once the servers have refused one publish, the others go one at a time, each checked,
    // since their refusals name only the last subject refused.
    std::size_t window = careful ? std::min<std::size_t>(s.flights.size() + 1, jobs) : jobs;
    while (!todo.empty() && s.flights.size() < window && todo.front().second <= now) {
      const std::size_t i = todo.front().first;
      todo.pop_front();
      const std::string subject = emu::fleet::StationSubject(asks[i].station, s.op);
      const std::string reply = s.inbox + "." + std::to_string(++serial);
      ++answers[i].attempts;
      std::string why;
      const std::vector<std::uint8_t> data(asks[i].message.begin(), asks[i].message.end());
      if (!s.bus->Publish(subject, reply, data, {}, &why)) {
        // Nothing left this process.
        finish(i, Outcome::kServerRefused, "", why);
        continue;
      }
      s.flights[reply] = {i, subject, now + wait};
      if (careful) {
        s.bus->Flush(kCarefulWaitMs, &why);
        s.cv.wait_for(lock, std::chrono::milliseconds(kCarefulWaitMs),
                      [&s] { return !s.refused_subjects.empty(); });
        window = 0;
      }
    }
    for (; !s.arrived.empty(); s.arrived.pop_front()) {
      auto& [reply, m] = s.arrived.front();
      const auto it = s.flights.find(reply);
      if (it == s.flights.end()) continue;  // an answer that came after its time-out
      const std::size_t i = it->second.index;
      s.flights.erase(it);
      if (m.no_responders) {
        finish(i, Outcome::kNotOnBus, "", "");
      } else if (const auto h = m.headers.find(emu::fleet::kOutcomeHeader); h != m.headers.end()) {
        const auto r = m.headers.find(emu::fleet::kReasonHeader);
        finish(i, FromHeader(h->second), "", r != m.headers.end() ? r->second : "");
      } else {
        finish(i, Outcome::kAnswered, std::string(m.data.begin(), m.data.end()), "");
      }
    }
    if (!s.refused_subjects.empty() && !careful) {
      careful = true;
      // Any request in flight may be one whose refusal went unnamed: a query is asked again soon.
      for (auto& [reply, f] : s.flights) {
        if (!asks[f.index].change) f.deadline = std::min(f.deadline, Clock::now() + kRefusalGrace);
      }
    }
    for (; !s.refused_subjects.empty(); s.refused_subjects.pop_front()) {
      for (auto it = s.flights.begin(); it != s.flights.end();) {
        if (it->second.subject != s.refused_subjects.front()) {
          ++it;
          continue;
        }
        const std::size_t i = it->second.index;
        it = s.flights.erase(it);
        finish(i, Outcome::kServerRefused, "",
               "no permission to publish on " + s.refused_subjects.front());
      }
    }
    Clock::time_point next = Clock::now() + std::chrono::milliseconds(200);
    for (auto it = s.flights.begin(); it != s.flights.end();) {
      if (it->second.deadline <= Clock::now()) {
        const std::size_t i = it->second.index;
        it = s.flights.erase(it);
        finish(i, Outcome::kTimedOut, "", "");
      } else {
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    if (done < asks.size() && s.arrived.empty() && s.refused_subjects.empty())
      s.cv.wait_until(lock, next);
  }
  return answers;
}

}  // namespace puxfleet
