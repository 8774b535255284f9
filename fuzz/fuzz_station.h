// The temporary station a fuzz target's process runs its inputs on: made and opened once,
// and after every input put back to what it was, so no input's effects reach the next one.
#pragma once

#include <functional>
#include <string>

namespace fuzz {

// Makes a station in a new temporary folder with the default configuration, its waits cut
// to a millisecond and every program run answered "file not found" (so an "Error Log"
// retrieval neither starts processes nor pauses), opens it, enters the suite's home
// directory, runs prepare (which may give the station what the inputs should find there)
// and takes the snapshot that StationRestore goes back to. The folder is removed when the
// process exits. Ends the process with a message on failure.
void StationSetUp(const std::function<void()>& prepare = {});

// Puts back what one input may have changed: the settings block and the module's state,
// the attached audit hooks, every file and folder of the drives, the two list files and the
// current drive and directory; cuts the suite's logs when they have grown large.
void StationRestore();

// Ends the process with a message naming what when the input left a block of the memory
// manager, the scratch area or an access to the settings block taken, or when private blocks
// have piled up beyond the few the module keeps for the life of the process.
void CheckNothingLeft(const char* what);

// The station's folder.
const std::string& StationFolder();

}  // namespace fuzz
