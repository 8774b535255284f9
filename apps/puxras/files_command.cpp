// puxras files: the files the station offers for retrieval, as a table or as JSON.
#include <cstdio>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/puxras/command.h"
#include "apps/puxras/listed_files.h"

namespace puxras {

Command AddFilesCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "files",
      "List the files the station offers for retrieval (fetch one with 'puxras get NAME')");
  // CLI11 writes the flag through this address during parsing, after this function has returned,
  // so the flag lives in a shared_ptr that the returned callback holds too. global is captured by
  // reference and must outlive the command.
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "A JSON array of {tag, kind, name}");
  return {sub, [&global, json] {
            std::vector<ListedFile> files;
            std::string err;
            // The whole list is fetched before anything is printed, so a failed query leaves
            // standard output empty.
            const int rc = QueryFileList(global, &files, &err);
            if (rc != kExitOk) {
              std::cerr << "puxras files: " << err << "\n";
              return rc;
            }
            if (*json) {
              nlohmann::json list = nlohmann::json::array();
              for (const ListedFile& f : files) {
                list.push_back({{"tag", f.tag}, {"kind", TagKind(f.tag)}, {"name", f.name}});
              }
              const nlohmann::json j = {{"schema", apps::kJsonSchema}, {"files", list}};
              // By default dump() throws on a string that is not valid UTF-8; with replace, such
              // bytes in a station's file name come out as U+FFFD instead.
              std::printf("%s\n",
                          j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
              return kExitOk;
            }
            std::printf("%-4s %-14s %s\n", "TAG", "KIND", "NAME");
            for (const ListedFile& f : files) {
              std::printf("%-4u %-14s %s\n", f.tag, TagKind(f.tag).c_str(), f.name.c_str());
            }
            return kExitOk;
          }};
}

}  // namespace puxras
