// The station's temporaries: the files a copy or a list save writes beside its target before
// renaming them over it. Each has a name of one form, ".pux-temp:PID:N" with its maker's
// process id, that no OS/2 program can give (':' is the drive separator) and that no find
// lists. While it lives it is listed in the station folder ("temporaries/", one record per
// temporary), so that when its maker is killed, the next opening of the station removes it:
// from the list, never by looking for names of that form on the drives.
#pragma once

#include <sys/types.h>

#include <string>

#include "emu/os/unique_fd.h"

namespace emu {

// Where a temporary is made: a folder below a drive's folder (base is the drive's letter) or
// below the station folder (base is kStationFolderBase); dir is the path from there through
// real folders only ("" for the base itself).
constexpr char kStationFolderBase = '@';
struct TemporaryPlace {
  char base = 0;
  std::string dir;
};

class Temporary {
 public:
  // Creates a new, empty temporary in folder dirFd, which place names, with the given mode
  // (set as it is, whatever the umask). valid() tells whether it was made, error() why not.
  Temporary(int dirFd, TemporaryPlace place, mode_t mode);
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  // Removes the file unless it was renamed or linked into place, and its record.
  ~Temporary();

  bool valid() const { return fd_.valid(); }
  int error() const { return error_; }
  int fd() const { return fd_.get(); }
  // Closes the file; an errno value or 0.
  int Close();
  // Renames the temporary over target, an entry of the same folder; an errno value or 0.
  int RenameOver(const std::string& target);
  // Links the temporary as target, an entry of the same folder that must not exist yet (then
  // EEXIST); the temporary itself is removed either way. An errno value or 0.
  int LinkAs(const std::string& target);

 private:
  int dir_;
  std::string name_;
  std::string record_;  // the record's host path; empty when there is no list
  UniqueFd fd_;
  int error_ = 0;
  bool placed_ = false;
};

// Takes the station folder's list into use (a station being opened; the drives are
// configured already) and removes the temporaries listed there whose makers have died,
// with their records. An empty folder name ends the use of the list.
void TemporariesUseList(const std::string& stationDir);

}  // namespace emu
