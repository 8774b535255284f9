// The three saved output paths: what the last transfer-file build and the last list saves
// recorded, offered by the file list. They live in the module's station-wide state as
// bounded strings under a station-wide lock, so no reader ever sees a path another request
// is replacing.
#pragma once

#include "rassrd/platform/types.h"

enum class SavedPath : u32 { Transfer = 0, StateList = 1, ItemList = 2 };

// The longest path a slot keeps, its zero included; a longer path cannot be opened anyway.
constexpr u32 kSavedPathSize = 260;

// Copies the slot's path with its zero into out (room for kSavedPathSize bytes). False when
// the slot holds none.
bool SavedPathGet(SavedPath which, char* out);
// Records path in the slot unless it already holds exactly that path. A path too long for
// the slot leaves the slot empty.
void SavedPathRecord(SavedPath which, const char* path);
