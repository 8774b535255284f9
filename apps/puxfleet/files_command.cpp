// puxfleet files: the files every station offers for retrieval.
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxras/listed_files.h"
#include "apps/puxras/requests.h"
#include "rassrd/platform/message_layout.h"

namespace puxfleet {

// Asks stations for their file lists through AskAndReport and turns each decoded response into one
// table cell and a JSON array. The returned function holds global by reference, so global must
// outlive it.
Command AddFilesCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand("files", "Show the files every station offers for retrieval");
  return {sub, [&global] {
            return AskAndReport(
                global, "files", puxras::RequestMessage(kTypeQuery, kFunctionFileList, ""), false,
                "", {"FILES"}, [](ReportRow* row) {
                  std::string names;
                  // Made an array from the start, so that a station with no files reports [] and
                  // not null.
                  nlohmann::json list = nlohmann::json::array();
                  for (const puxras::ListedFile& f : puxras::DecodeFileList(row->answer.response)) {
                    // Two files named a and b give "a, b".
                    names += (names.empty() ? "" : ", ") + f.name;
                    list.push_back(
                        {{"tag", f.tag}, {"kind", puxras::TagKind(f.tag)}, {"name", f.name}});
                  }
                  // One cell, to match the single FILES column.
                  row->cells = {names};
                  row->json["files"] = list;
                });
          }};
}

}  // namespace puxfleet
