// How the SRD transport serves the station, from the [transport] section of station.toml:
//
//   [transport]
//   group = "ras"               # a group (name or id) whose members may connect too
//   workers = 16                # threads that hand messages to the mailslot, 1..256
//   loops = 0                   # event loops sharing the requesters, 1..64; 0: two on three
//                               # processors or more, else one; the workers are shared out among
//                               them
//   max_connections = 256       # admitted requesters connected at once, 1..4096
//   max_connections_per_uid = 64  # of them with one user id, 1..4096
//   idle_timeout_ms = 300000    # a requester with nothing in progress is closed after this
//   frame_timeout_ms = 10000    # a requester whose frame is not whole this long after its first
//   byte write_timeout_ms = 30000    # a requester that does not read its responses, likewise
//   lease_idle_ms = 30000       # a retrieval that asks for no chunk this long loses the station's
//   work file lease_hold_ms = 120000      # one held this long loses it to a retrieval that waits
//   tcp_address = "127.0.0.1"   # also listen on TCP here, TLS with pre-shared keys only
//   tcp_port = 7077             # its port; 0 takes a free one (the ready line names it)
//   key_file = "transport.keys" # identity, uid and key per line; relative to the station
//   max_handshakes = 16         # TCP handshakes in progress at once, 1..1024; apart from the above
//   handshake_timeout_ms = 5000 # a TCP requester that has not finished its handshake is closed
//   failed_handshake_delay_ms = 1000  # a failed handshake is closed only after this
//
// Types, ranges and defaults are those of the station's schema (emu/station/config_schema.cpp).
#pragma once

#include <sys/types.h>

#include <string>

#include "rassrd/platform/types.h"

namespace emu::host {

struct TransportConfig {
  std::string socket_path;  // STATION/srd.sock
  uid_t station_user = 0;   // the user the host runs as; always admitted
  bool has_group = false;
  gid_t group = 0;
  u32 workers = 16;
  u32 loops = 0;  // 0: a function of the processors (Transport::Start)
  u32 max_connections = 256;
  u32 max_connections_per_uid = 64;
  u32 idle_timeout_ms = 300000;
  u32 frame_timeout_ms = 10000;
  u32 write_timeout_ms = 30000;
  u32 lease_idle_ms = 30000;
  u32 lease_hold_ms = 120000;
  // TCP, only when tcp_address is set.
  bool has_tcp = false;
  std::string tcp_address;
  u32 tcp_port = 0;
  std::string key_file;  // absolute; STATION/transport.keys unless set
  u32 max_handshakes = 16;
  u32 handshake_timeout_ms = 5000;
  u32 failed_handshake_delay_ms = 1000;
};

// The socket of the station in dir: dir/srd.sock.
std::string SocketPath(const std::string& dir);
// False with a message when path does not fit the address of a UNIX socket.
bool SocketPathFits(const std::string& path, std::string* err);
// Reads [transport] of the open station (in folder dir), whose form the station's reader has
// checked against the schema; the station user is this process's effective user. False with
// a message naming the file, line and key when the machine does not have what a value names
// (a group) or an address is not numeric.
bool LoadTransportConfig(const std::string& dir, TransportConfig* cfg, std::string* err);
// Likewise from the text of a station.toml that LoadConfig accepted, before the station opens.
bool TransportConfigFromText(const std::string& dir, const std::string& text, TransportConfig* cfg,
                             std::string* err);

}  // namespace emu::host
