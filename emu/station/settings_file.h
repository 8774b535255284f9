// settings.rec in the station folder: the settings record as the settings owner saved it at
// the last change. Read back when the station's shared settings block has to be made new, so
// a record outlives the loss of the shared objects; `puxstation reset` removes it with them.
#pragma once

#include <string>

#include "rassrd/platform/settings_layout.h"
#include "rassrd/platform/types.h"

namespace emu {

std::string SettingsFilePath(const std::string& station_dir);
// Writes the record whole (a new file for the host's user alone, synced, renamed over the old
// one), so the file holds the old record or the new one, never a part. 0, or the errno value
// of what failed (ENOSPC on a full disk); a failed new file is removed.
int SaveSettingsFile(const std::string& station_dir, const unsigned char* record);
// Reads the record; false when there is no file or it is not a whole record.
bool LoadSettingsFile(const std::string& station_dir, unsigned char* record);
// Removes the file; true when it is gone (or was never there).
bool RemoveSettingsFile(const std::string& station_dir, std::string* err);

}  // namespace emu
