// What a folder holds, for telling what a request changed: every entry below it by relative
// path, with its kind and its bytes (a link by its target, a large file by its size, time
// and inode).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test {

using Tree = std::map<std::string, std::string>;

// The entries below folder; those at or below the relative paths in skip are left out.
Tree SnapshotTree(const std::string& folder, const std::vector<std::string>& skip = {});
// The relative paths whose entries differ between before and after, appeared or vanished.
std::vector<std::string> TreeChanges(const Tree& before, const Tree& after);

}  // namespace test
