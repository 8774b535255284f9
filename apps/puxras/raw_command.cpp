// puxras raw: standard input to its end is one request message; the response's bytes go to
// standard output (nothing when there is none).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>

#include "apps/puxras/command.h"
#include "apps/puxras/road.h"

namespace puxras {

Command AddRawCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "raw",
      "Send the request message read from standard input (Message header first, at most "
      "65,531 bytes) and write the response's bytes to standard output; nothing when the "
      "request gets no response (exit 0 with --direct, 4 over the socket)");
  return {sub, [&global] {
            std::cin >> std::noskipws;
            const std::string message((std::istreambuf_iterator<char>(std::cin)),
                                      std::istreambuf_iterator<char>());
            std::string response, err;
            if (!Exchange(global, message, &response, &err)) {
              std::cerr << "puxras raw: " << err << "\n";
              return kExitFailed;
            }
            // In process the handler's silence is its answer; over the socket it is a time-out.
            if (response.empty()) return global.direct ? kExitOk : NoResponseExit();
            if (fwrite(response.data(), 1, response.size(), stdout) != response.size()) {
              std::cerr << "puxras raw: cannot write the response\n";
              return kExitFailed;
            }
            return kExitOk;
          }};
}

}  // namespace puxras
