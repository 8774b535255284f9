#include "emu/fleet/host_frames.h"

#include <cstring>

#include "emu/host/frames.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"

namespace emu::fleet {
namespace {

using host::kFrameCountSize;
using host::kNoticeBody;
using host::kNoticePrefix;
using host::NoticeKind;

}  // namespace

void AppendRequestFrame(std::span<const u8> message, std::vector<u8>* out) {
  const std::size_t at = out->size();
  const std::size_t buffer = kPrefixSize + message.size();
  out->resize(at + kFrameCountSize + buffer);
  PutU32(out->data() + at, static_cast<u32>(buffer));
  PutU32(out->data() + at + kFrameCountSize, kNoticePrefix);
  std::memcpy(out->data() + at + kFrameCountSize + kPrefixSize, message.data(), message.size());
}

u16 CorrelationOf(std::span<const u8> message) {
  return message.size() >= kHdrCorrelation + 2 ? GetU16(message.data() + kHdrCorrelation) : 0;
}

std::optional<HostFrame> NextHostFrame(std::span<const u8> in, std::size_t* used) {
  if (in.size() < kFrameCountSize) return std::nullopt;
  const u32 count = GetU32(in.data());
  if (in.size() - kFrameCountSize < count) return std::nullopt;
  *used = kFrameCountSize + count;
  HostFrame f;
  const std::span<const u8> buffer = in.subspan(kFrameCountSize, count);
  if (buffer.size() < kPrefixSize) return f;
  const std::span<const u8> body = buffer.subspan(kPrefixSize);
  if (GetU32(buffer.data()) == kNoticePrefix && body.size() == kNoticeBody) {
    f.correlation = GetU16(body.data());
    const auto kind = static_cast<NoticeKind>(GetU16(body.data() + 2));
    if (kind == NoticeKind::kRefused) f.kind = HostFrame::Kind::kSecurityRefused;
    if (kind == NoticeKind::kNoResponse) f.kind = HostFrame::Kind::kHandlerSilent;
    return f;
  }
  f.kind = HostFrame::Kind::kResponse;
  f.correlation = CorrelationOf(body);
  f.message = body;
  return f;
}

}  // namespace emu::fleet
