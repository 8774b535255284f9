// The subjects and headers of a file streamed from a station to an operator (docs/fleet.md):
// the operator starts and paces a stream on the station's get subject, the station sends the
// file's bytes on a stream subject of its own that only that operator may read, and only the
// run of puxfleet that asked for it receives.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace emu::fleet {

// Operator to station: a start (payload: the file's name), an acknowledgement (sent again
// every kHeartbeat while the stream lasts) or a cancel.
std::string GetSubject(const std::string& id, const std::string& op);
// Station to operator: the stream's chunks, then its end. run is the asking run's own token,
// so that runs of one operator at once each receive only their own streams.
std::string StreamSubject(const std::string& id, const std::string& op, const std::string& run,
                          const std::string& stream);

inline constexpr const char* kKindHeader = "Pux-Kind";
inline constexpr const char* kStreamHeader = "Pux-Stream";  // the operator's id of the stream
inline constexpr const char* kRunHeader = "Pux-Run";        // the run that asked for it
// A start's lanes: SERVER-ID=TOKEN pairs separated by commas. The run has a connection of its
// own on each of those servers, receiving the streams whose subjects carry that token; a
// station on one of them sends the stream under its server's token rather than Pux-Run, so
// that the chunks go from its server straight to the operator, without a second server.
inline constexpr const char* kLanesHeader = "Pux-Lanes";
inline constexpr const char* kWindowHeader =
    "Pux-Window";                                     // chunks the station may send unacknowledged
inline constexpr const char* kAckHeader = "Pux-Ack";  // chunks the operator has taken
inline constexpr const char* kSeqHeader = "Pux-Seq";  // a chunk's place in the stream, from 0
inline constexpr const char* kSizeHeader = "Pux-Size";      // the end: the bytes sent
inline constexpr const char* kSha256Header = "Pux-Sha256";  // the end: their SHA-256 in hex
inline constexpr const char* kStatusHeader = "Pux-Status";  // a failure status of the handler

inline constexpr const char* kKindStart = "start";
inline constexpr const char* kKindAck = "ack";
inline constexpr const char* kKindCancel = "cancel";
inline constexpr const char* kKindData = "data";
inline constexpr const char* kKindWait =
    "wait";  // the station still works on the stream (waits its turn)
inline constexpr const char* kKindEnd = "end";
inline constexpr const char* kKindFailed = "failed";
inline constexpr const char* kStarted = "started";  // the Pux-Outcome of a start's reply
inline constexpr const char* kStatusOutcome =
    "status";  // a failed stream's outcome: Pux-Status says which

inline constexpr unsigned kMaxWindow = 64;
// How often the operator acknowledges a stream while it lasts, and the station says it still
// works on one (kKindWait) while it waits for the handler; a side that hears nothing from the
// other for kSilence gives the stream up.
inline constexpr std::chrono::seconds kHeartbeat{1};
inline constexpr std::chrono::seconds kSilence{6};
inline constexpr std::size_t kMaxStreamName = 63;  // what a chunk request can carry

// True when s can be one token of a subject: 1..64 letters, digits, '-' or '_'.
bool StreamToken(const std::string& s);

// The token that lanes (a Pux-Lanes value) name for server_id; "" when none does, or when the
// token named is not one a subject can carry.
std::string LaneFor(const std::string& lanes, const std::string& server_id);

}  // namespace emu::fleet
