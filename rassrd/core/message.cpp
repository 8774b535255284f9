#include "rassrd/core/message.h"

#include "rassrd/platform/bytes.h"

void PutHeader(u8* response, u8 type, u16 status, u16 function, u16 length) {
  response[kHdrType] = type;
  response[kHdrClass] = kClassResponse;
  PutU16(response + kHdrStatus, status);
  PutU16(response + kHdrFunction, function);
  PutU16(response + kHdrLength, length);
}
