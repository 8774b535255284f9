// The check of every option and argument that names a file, folder, object or address: an
// empty one is a usage error, never taken for "use the default".
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace apps {

inline CLI::Validator NonEmptyArgument() {
  return CLI::Validator(
      [](std::string& value) {
        return value.empty() ? std::string("must not be empty") : std::string();
      },
      "", "NON-EMPTY");
}

}  // namespace apps
