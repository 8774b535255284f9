#include "rassrd/settings/last_index.h"

#include <cstring>

#include "rassrd/settings/dbcs_kit.h"

i32 LastIndexOfByte(const char* string, u8 byte) {
  i32 result = -1;
  i32 position = 0;
  const auto length = static_cast<i32>(std::strlen(string));
  do {
    if (ClassifyByteAt(string, position) == kLeadByte) {
      position += 2;
    } else {
      if (static_cast<u8>(string[position]) == byte) result = position;
      position += 1;
    }
  } while (position < length);
  return result;
}
