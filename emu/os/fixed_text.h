// Texts that cannot change under their address: those that lie whole in a read-only segment
// of the program or of a library it has loaded, and the tiled copies TiledText makes. The
// emulated calls remember the texts they were given last by address; a fixed text is then
// known by its address alone, where any other is compared again each time in case its memory
// now holds another text.
#pragma once

namespace emu {

// Whether text, up to and including its zero, lies in a read-only segment of loaded code or
// is a tiled copy. Nothing in the station unloads a library (modules stay loaded for the life
// of the process, see modules.h), so what this says of an address holds for as long as the
// process runs. Takes locks: for a cache's first sight of a text, not for every call.
bool IsFixedText(const char* text);

// Whether p lies in the read-only tiles TiledText keeps its copies in (memory_api.cpp).
bool IsTiledTextCopy(const void* p);

}  // namespace emu
