// The modes of a station's folder and of what the station keeps in it, set as they stand
// whatever the umask (docs/station-config.md, "Modes"): the station folder lets the
// [transport] group pass through to srd.sock and read log/; everything else is the host's
// user's alone. drives/ is closed to everybody else, so what lies on the drives needs no mode
// of its own to stay private.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace emu {

constexpr mode_t kStationFolderMode = 0710;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kRunnableFileMode = 0700;
constexpr mode_t kLogFolderMode = 0750;
constexpr mode_t kLogFileMode = 0640;

// Sets those modes in the station in folder dir: the folder itself, station.toml,
// settings.rec, host.lock, shm/, log/, lists/ and temporaries/ with the files in them, and
// drives/. With group, the station folder, log/ and its files belong to that group, and log/
// is set-group-ID, so that the files made in it later are the group's too. With
// wholeDrives, every folder below drives/ gets kPrivateFolderMode and every file
// kPrivateFileMode (kRunnableFileMode where the owner may run it), as init makes them. Links
// are never followed. Adds "ENTRY OLD->NEW" to *changed for each entry it changed; false with
// a message when one cannot be changed.
bool SetStationModes(const std::string& dir, const gid_t* group, bool wholeDrives,
                     std::vector<std::string>* changed, std::string* err);

}  // namespace emu
