// The station's named objects (\SHAREMEM\..., \SEM32\..., \SEM\...) in the shared tiled area.
//
// Each object is a file under the station's shm/ folder, mapped shared at the same address in
// every process, so pointers and far pointers into it mean the same thing everywhere, and its
// contents outlive every process and a restart of the machine. A directory file (shm/index,
// mapped at the start of the shared area) lists the objects; entries are only ever appended,
// so readers need no lock, and creators serialise on a file lock of the directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu {

enum class ObjectKind : u32 { Memory = 1, Mutex32 = 2, Sem16 = 3 };

struct ObjectInfo {
  std::string name;
  ObjectKind kind;
  u32 size;
  void* address;
};

// What was in a station's shm/ folder before its objects had to be made new.
struct EarlierObjects {
  enum class Found {
    kNothing,        // no objects: a new station, or its shm/ folder was removed
    kEarlierLayout,  // objects of an earlier layout, which this one never maps
    kNoMark,         // a directory without a layout mark: damaged, or its making was cut short
  };
  Found found = Found::kNothing;
  // Copies n bytes at offset of the earlier layout's memory object name (what a remade station
  // carries over); false when it had no such object or the object is shorter.
  std::function<bool(const char* name, u32 offset, void* out, u32 n)> read_memory;
};
using FirstUse = std::function<void(const EarlierObjects&)>;

// Opens the shared area of the station whose shm/ folder is dir. When the machine has
// restarted since the station was last opened, the locks kept in its objects are made new
// (their holders are gone). When the folder holds no directory of this layout (a new station,
// objects of an earlier layout, or a directory without its mark), the objects are made new in
// new files: first_use, when given, creates the objects every process expects to find, and
// only once it has returned does the new directory replace the old one, so no process ever
// sees it half made and a process of the earlier layout keeps its own objects. False with a
// message on failure, also when one of those objects cannot be made (a full disk): the new
// directory then never replaces the old one, and the next open makes them again.
bool SharedOpen(const std::string& dir, const FirstUse& first_use, std::string* err);
// Unmaps every object of this process and forgets the station.
void SharedClose();
bool SharedIsOpen();
// Changes with every open and close of the station: what a thread keeps from an open (an
// object's address) holds while this stays the same.
std::uint64_t SharedGeneration();

// Creates an object of the given kind and size (zero-filled; mutexes and semaphores are
// initialised). kErrorAlreadyExists when the name is taken, kErrorInvalidName for a name
// outside the object's name space, kErrorNotEnoughMemory when the area is full or the disk
// has no room for the object's file (its blocks are taken before it is mapped, so touching
// an object never faults on a full disk).
ApiRet SharedCreate(const char* name, ObjectKind kind, u32 size, void** p);
// Finds an object by name (case-insensitive) and maps it in this process. kErrorFileNotFound
// when there is none (or it was removed); kErrorInvalidName for a name of the wrong space.
ApiRet SharedFind(const char* name, ObjectKind kind, void** p);
// SharedFind of a memory object for OsGetNamedSharedMem, counting one access to what it
// finds; SharedRelease gives the access back. A name this thread found before in this open of
// the station is found again without the lock.
ApiRet SharedFindForAccess(const char* name, void** p);
// Frees one access to a memory object; kErrorInvalidAccess when p is not the start of an
// object this process has access to.
ApiRet SharedRelease(void* p);
// Accesses this process holds to the memory object at p.
unsigned SharedAccessCount(const void* p);
// Removes an object: later finds fail; those who hold it keep their mapping.
ApiRet SharedRemove(const char* name);
// The live objects of the station.
std::vector<ObjectInfo> SharedList();

}  // namespace emu
