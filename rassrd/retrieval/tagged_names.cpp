#include "rassrd/retrieval/tagged_names.h"

#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/retrieval/retrieval_layout.h"

void AddTaggedName(u16 tag, const char* name, u8* list, u16* used) {
  if (name == nullptr) return;
  const u32 length = static_cast<u32>(std::strlen(name));
  const u32 need = length + kTagSize + 1;
  if (kFlEmptyLength + *used + need > kFileListResponseSize) return;
  PutU16(list + *used, tag);
  std::memcpy(list + *used + kTagSize, name, length + 1);
  *used = static_cast<u16>(*used + need);
}
