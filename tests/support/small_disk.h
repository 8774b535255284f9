// A small file system of the test's own (a tmpfs it mounts), filled up to show what a full
// disk does to the station, and always unmounted again.
#pragma once

#include <cstddef>
#include <string>

namespace test {

class SmallDisk {
 public:
  // Mounts a tmpfs of the given size on a fresh folder. When that cannot be done (mounting
  // needs root) mounted() is false and why() says what failed.
  explicit SmallDisk(std::size_t bytes);
  // Unmounts (detached, so a process still holding a file cannot keep it mounted) and removes
  // the folder.
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return path_; }

  // Takes every free block but room bytes (whole pages) with a filler file. False when the
  // disk could not be filled.
  bool Fill(std::size_t room = 0);
  // Removes the filler: the blocks it held are free again.
  void Free();
  // Bytes free on the disk now.
  std::size_t Available() const;

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace test
