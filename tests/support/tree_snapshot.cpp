/*
 * Turns a folder into a map from relative path to a text describing the entry, so two states can
 * be compared as plain strings. SnapshotTree walks the folder and has Describe make the texts;
 * TreeChanges compares two such maps. A folder's own text carries no time or content, so a file
 * added inside shows up under its own path alone.
 */
#include "tests/support/tree_snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace test {
namespace {

namespace fs = std::filesystem;

// Files up to this size are compared byte for byte.
constexpr off_t kCompared = 256 * 1024;

std::string Describe(const fs::path& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return "gone";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    return "link to " + fs::read_symlink(p, ec).string();
  }
  if (!S_ISREG(st.st_mode)) return "special";
  if (st.st_size <= kCompared) return "file " + ReadBytes(p.string());
  // The bytes are not read here, so a rewrite is told by its size or time and a replacement by its
  // inode.
  return "file of " + std::to_string(st.st_size) + " bytes, time " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ", inode " +
         std::to_string(st.st_ino);
}

}  // namespace

Tree SnapshotTree(const std::string& folder, const std::vector<std::string>& skip) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The extra 1 drops the slash: for folder /t/a, /t/a/b/c gives b/c. The folder must therefore
    // be passed without a closing slash.
    const std::string rel = it->path().string().substr(folder.size() + 1);
    if (std::find(skip.begin(), skip.end(), rel) != skip.end()) {
      // Without this the walk would still enter a skipped folder, whose children do not match skip
      // themselves.
      it.disable_recursion_pending();
      continue;
    }
    tree[rel] = Describe(it->path());
  }
  return tree;
}

std::vector<std::string> TreeChanges(const Tree& before, const Tree& after) {
  std::vector<std::string> changed;
  for (const auto& [rel, what] : before) {
    auto it = after.find(rel);
    if (it == after.end() || it->second != what) changed.push_back(rel);
  }
  for (const auto& [rel, what] : after) {
    if (before.count(rel) == 0) changed.push_back(rel);
  }
  return changed;
}

}  // namespace test
