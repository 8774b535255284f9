// The file list of a station, as puxras asks for it and reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/puxras/command.h"

namespace puxras {

struct ListedFile {
  std::uint16_t tag;
  std::string name;
};

// What a tag says the file is: "error-log", "message-log", "transfer-file", "state-list",
// "item-list", "audit-file", or "tag-N" for a tag it does not know.
std::string TagKind(std::uint16_t tag);

// The entries of a file-list response, up to its zero tag and never past its length.
std::vector<ListedFile> DecodeFileList(const std::string& response);

// Asks the station for the files it offers. kExitOk with the files, else an exit code and a
// message.
int QueryFileList(const GlobalOptions& global, std::vector<ListedFile>* files, std::string* err);

}  // namespace puxras
