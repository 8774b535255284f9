/*
 * Drives the mailslot entry points against recording doubles of the SRD service and checks the
 * request blocks byte by byte. Starting registers a user and then the mailslot; the open callback
 * stores the handle and hands back the message and close entries. A message is validated when
 * security is on, routed, and answered through a send block that stays allocated until the
 * completion callback runs. The tests therefore complete each send themselves, since the fixture
 * fails on blocks still outstanding at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "emu/os/shared_objects.h"
#include "emu/os/tiled_area.h"
#include "rassrd/core/module_state.h"
#include "rassrd/core/srd_gateway.h"
#include "rassrd/mailslot/callbacks.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/station_objects.h"
#include "tests/doubles/srd_doubles.h"
#include "rassrd/core/trace.h"
#include "rassrd/platform/bytes.h"
#include "tests/module/module_fixture.h"

extern "C" u16 KYV_SRD_MSLOT(u32 start);

namespace {

using test::SettingsBlock;

using test::Bytes;

// Copies the bytes out because a field may sit at an unaligned offset, such as 102; the caller
// must ensure that at + 4 lies within the string.
u32 Get32(const std::string& s, std::size_t at) {
  u32 v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
u16 Get16(const std::string& s, std::size_t at) {
  u16 v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

// A tiled block of n bytes, freed with the test.
struct Tiled {
  // Owns p and frees it in the destructor, so a Tiled is passed by pointer or reference and not
  // copied.
  explicit Tiled(std::size_t n) : p(static_cast<u8*>(emu::PrivateAlloc(n))) {}
  ~Tiled() { emu::PrivateFree(p); }
  FarPtr far() const { return FlatToFar(p); }
  u8* p;
};

class MailslotTest : public test::ModuleTest {
 protected:
  // The base fixture has already reset the suite's doubles; the SRD double keeps its own state and
  // needs its own reset.
  MailslotTest() { doubles::ResetSrd(); }
};

TEST_F(MailslotTest, CallSrdTracesASendByItsDataAndAnythingElseByItsBlock) {
  Tiled response(40);
  std::memcpy(response.p, "response bytes", 14);
  Tiled send(26);
  // A send block has 9 in its first word, the data length at 16 and the far pointer to the data at
  // 18. The length 14 is exactly "response bytes" without a terminating zero.
  send.p[0] = 9;
  send.p[16] = 14;
  const FarPtr data = response.far();
  std::memcpy(send.p + 18, &data, 4);
  Tiled other(16);
  other.p[0] = 11;
  struct Case {
    u16 rc;
    bool logged;
  };
  // Return codes 0 and 7 leave the log empty, while 3 and 0xFFFF produce one entry.
  for (const Case c : {Case{0, false}, Case{7, false}, Case{3, true}, Case{0xFFFF, true}}) {
    for (Tiled* block : {&send, &other}) {
      doubles::Reset(0x01000400);
      doubles::ResetSrd();
      // Both return codes are set because the inner loop makes a send as well as another request.
      doubles::SrdState().send_rc = c.rc;
      doubles::SrdState().units_rc = c.rc;
      RegisterTrace();
      // The block is reused in each pass, so its return code word is cleared before the expected
      // bytes are taken.
      other.p[2] = 0;
      other.p[3] = 0;
      const bool is_send = block == &send;
      // A send shows its data; any other request its block, as it was before the call.
      const std::string shown = is_send ? std::string("response bytes")
                                        : std::string(reinterpret_cast<char*>(other.p), 16);
      CallSrd(block->far());
      // For a request other than a send the log shows the block again, and by now the call may
      // have changed it; hence it is read a second time.
      const std::string after = is_send ? shown : std::string(reinterpret_cast<char*>(other.p), 16);
      const auto traces = doubles::Traces();
      ASSERT_EQ(traces.size(), 2U);
      EXPECT_EQ(traces[0].text, "Calling SRD");
      EXPECT_EQ(traces[0].data, shown);
      EXPECT_EQ(traces[0].mask, 0x01000400U);
      EXPECT_EQ(traces[1].text, "Returning from SRD");
      // The second trace shows the first 16 bytes of the block itself, for a send too, as they
      // stand after the call.
      EXPECT_EQ(traces[1].data, std::string(reinterpret_cast<char*>(block->p), 16));
      EXPECT_NE(traces[0].location, traces[1].location);
      const auto log = doubles::Log();
      ASSERT_EQ(log.size(), c.logged ? 1U : 0U) << c.rc;
      if (c.logged) {
        EXPECT_EQ(log[0].kind, 2U);
        EXPECT_EQ(log[0].reason, 4U);
        EXPECT_EQ(log[0].code, c.rc);
        EXPECT_EQ(log[0].data, after) << "the data of the first trace";
      }
    }
  }
  // The mask given to Reset needs a new RegisterTrace, in the same order as in the loop above.
  doubles::Reset(0);
  RegisterTrace();
  CallSrd(other.far());
  EXPECT_TRUE(doubles::Traces().empty()) << "with the mask off nothing is traced";
}

TEST_F(MailslotTest, AStopAnswersZeroAndCallsNothing) {
  EXPECT_EQ(KYV_SRD_MSLOT(0), 0);
  EXPECT_TRUE(doubles::SrdOrder().empty());
  ASSERT_EQ(KYV_SRD_MSLOT(1), 0);
  // Forgets the calls made by the start, so that an empty order afterwards speaks for the stop
  // alone.
  doubles::ResetSrd();
  const u32 handle = StateGet(StateWord::SrdUserHandle);
  EXPECT_EQ(KYV_SRD_MSLOT(0), 0);
  EXPECT_TRUE(doubles::SrdOrder().empty());
  EXPECT_EQ(StateGet(StateWord::SrdUserHandle), handle);
}

TEST_F(MailslotTest, StartEntersTheHomeDirectoryAndRegistersTheMailslot) {
  // A leftover transfer file in the home directory; the start has to delete it.
  std::ofstream(station().Host("NIR\\PUXXFER.TMP")) << "stale";
  // The first six characters are "C:\NIR", so SUB must not become part of the current directory.
  doubles::SrdState().fullpath = "C:\\NIR\\SUB\\";
  doubles::SrdState().user_handle = 0x12345678;
  doubles::SrdState().security_enabled = 1;
  ASSERT_EQ(KYV_SRD_MSLOT(1), 0);
  EXPECT_EQ(doubles::SrdState().fullpath_name, "");
  EXPECT_FALSE(std::filesystem::exists(station().Host("NIR\\PUXXFER.TMP")));
  char dir[64];
  u32 len = sizeof dir;
  ASSERT_EQ(OsQueryCurrentDir(0, dir, &len), kNoError);
  EXPECT_STREQ(dir, "NIR") << "the path cut after six characters";
  EXPECT_EQ(doubles::SrdOrder(),
            (std::vector<std::string>{"get_fullpath", "SRDUSER_INIT", "SRD", "IsSecEnabled"}));
  const auto calls = doubles::SrdCalls();
  ASSERT_EQ(calls.size(), 1U);
  const std::string& b = calls[0].block;
  // The registration block holds request 1 at 0, the return code at 2, the user handle at 12, a
  // far pointer to the mailslot name at 16 and the open entry at 102.
  EXPECT_EQ(Get16(b, 0), 1);
  EXPECT_EQ(Get16(b, 2), 0);
  EXPECT_EQ(Get32(b, 4), 0U);
  EXPECT_EQ(Get32(b, 12), 0x12345678U);
  EXPECT_STREQ(static_cast<const char*>(FarToFlat(Get32(b, 16))), "\\WKS\\RAS");
  EXPECT_EQ(Get16(b, 20), 1);
  // Thirteen bytes are the twelve characters and the terminating zero; the explicit length keeps
  // that zero in the comparison.
  EXPECT_EQ(b.substr(22, 13), std::string("RAS Mailslot", 13));
  EXPECT_EQ(OsEntryRoutine(Get32(b, 102)), reinterpret_cast<EntryRoutine>(OnMailslotOpen));
  EXPECT_EQ(StateGet(StateWord::SrdUserHandle), 0x12345678U);
  EXPECT_EQ(StateGet(StateWord::SecurityEnabled), 1U);
}

TEST_F(MailslotTest, TheHomeDirectoryComesFromTheFirstSixCharacters) {
  station().Reconfigure([](const std::string& text) {
    std::string t = text;
    // The offset 14 is the length of the text searched for, so the new drive line follows directly
    // behind the one for C.
    t.insert(t.find("C = \"drives/C\"") + 14, "\nD = \"drives/D\"");
    return t;
  });
  // DEF really exists, so ending up in ABC shows that the path was cut and not that a deeper
  // change of directory failed.
  std::filesystem::create_directories(station().dir() + "/drives/D/ABC/DEF");
  struct Case {
    std::string fullpath;
    u32 disk;
    std::string dir;
  } cases[] = {{"D:\\ABC\\DEF", 4, "ABC"}, {"C:\\", 3, ""}, {"d:\\ABC", 4, "ABC"}};
  for (const Case& c : cases) {
    // Each case starts from the root of C, so a result cannot be left over from the case before.
    OsSetDefaultDisk(3);
    OsSetCurrentDir("C:\\");
    doubles::ResetSrd();
    doubles::SrdState().fullpath = c.fullpath;
    KYV_SRD_MSLOT(1);
    u32 disk = 0, map = 0;
    OsQueryCurrentDisk(&disk, &map);
    EXPECT_EQ(disk, c.disk) << c.fullpath;
    char dir[64];
    u32 len = sizeof dir;
    OsQueryCurrentDir(0, dir, &len);
    EXPECT_EQ(std::string(dir), c.dir) << c.fullpath;
  }
}

TEST_F(MailslotTest, AFailedUserRegistrationAnswersOneAndRegistersNothing) {
  // The value 5 is a marker: any write to the security word on this path would replace it.
  StateSet(StateWord::SecurityEnabled, 5);
  doubles::SrdState().user_rc = 44;
  // The caller gets a plain 1; the service's own code 44 appears only in the log.
  EXPECT_EQ(KYV_SRD_MSLOT(1), 1);
  EXPECT_EQ(doubles::SrdOrder(), (std::vector<std::string>{"get_fullpath", "SRDUSER_INIT"}));
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].kind, 2U);
  EXPECT_EQ(log[0].reason, 4U);
  EXPECT_EQ(log[0].code, 44U);
  EXPECT_EQ(StateGet(StateWord::SecurityEnabled), 5U);
}

// Unlike a failed user registration, this failure does not end the start early: the security query
// still runs, and the service's code 9 is returned afterwards.
TEST_F(MailslotTest, AFailedMailslotRegistrationStillAsksForSecurity) {
  doubles::SrdState().register_rc = 9;
  doubles::SrdState().security_enabled = 1;
  StateSet(StateWord::SecurityEnabled, 0);
  EXPECT_EQ(KYV_SRD_MSLOT(1), 9);
  EXPECT_EQ(StateGet(StateWord::SecurityEnabled), 1U);
  ASSERT_EQ(doubles::Log().size(), 1U) << "logged by the gateway";
  EXPECT_EQ(doubles::Log()[0].code, 9U);
}

TEST_F(MailslotTest, OpenKeepsTheHandleAndHandsBackBothEntries) {
  Tiled event(32);
  // Filled with 0xCC so that a return code of zero can only come from the callback.
  std::memset(event.p, 0xCC, 32);
  const u32 handle = 0xA1B2C3D4;
  std::memcpy(event.p + 8, &handle, 4);
  OnMailslotOpen(event.far());
  EXPECT_EQ(event.p[2] | (event.p[3] << 8), 0);
  EXPECT_EQ(StateGet(StateWord::MailslotHandle), handle);
  // The handle is kept twice, in the module state and at offset 4 of the settings block; open sets
  // both and close clears both.
  u32 stored;
  std::memcpy(&stored, SettingsBlock() + 4, 4);
  EXPECT_EQ(stored, handle);
  FarPtr message, close;
  std::memcpy(&message, event.p + 24, 4);
  std::memcpy(&close, event.p + 28, 4);
  EXPECT_EQ(OsEntryRoutine(message), reinterpret_cast<EntryRoutine>(OnMailslotMessage));
  EXPECT_EQ(OsEntryRoutine(close), reinterpret_cast<EntryRoutine>(OnMailslotClose));
  // The callback must give up its access to the shared block before it returns.
  EXPECT_EQ(emu::SharedAccessCount(SettingsBlock()), 0U);

  OnMailslotClose(event.far());
  EXPECT_EQ(StateGet(StateWord::MailslotHandle), 0U);
  std::memcpy(&stored, SettingsBlock() + 4, 4);
  EXPECT_EQ(stored, 0U);
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(MailslotTest, WithoutTheSettingsBlockOpenAnswersThreeAndCloseStillZero) {
  // Marks the handle so that a change by either callback would show, although neither can reach
  // the settings block.
  StateSet(StateWord::MailslotHandle, 0x55);
  ASSERT_EQ(emu::SharedRemove(kSettingsBlockName), kNoError);
  Tiled event(32);
  std::memset(event.p, 0xCC, 32);
  OnMailslotOpen(event.far());
  EXPECT_EQ(event.p[2] | (event.p[3] << 8), 3);
  EXPECT_EQ(event.p[24], 0xCC) << "no entries handed over";
  OnMailslotClose(event.far());
  EXPECT_EQ(event.p[2] | (event.p[3] << 8), 0);
  EXPECT_EQ(StateGet(StateWord::MailslotHandle), 0x55U);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 2U);
  for (const auto& e : log) {
    EXPECT_EQ(e.kind, 1U);
    EXPECT_EQ(e.reason, 0x1024U);
    EXPECT_EQ(e.code, kErrorFileNotFound);
    // Twenty characters and the terminating zero are logged as the object's name.
    EXPECT_EQ(e.data, std::string("\\SHAREMEM\\PUXRAS.MEM", 21));
  }
  std::string err;
  // The block was removed above, so the station's shared objects are set up again.
  ASSERT_TRUE(emu::StationResetShared(&err)) << err;
}

// An incoming MessageBlock with the message behind a 4-byte prefix.
struct Incoming {
  explicit Incoming(const Bytes& message)
      : block(test::kMessageBlockSize), buffer(4 + message.size() + 1) {
    std::memcpy(buffer.p, "PREF", 4);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!message.empty()) std::memcpy(buffer.p + 4, message.data(), message.size());
    // The length counts the prefix: a message of 10 bytes is announced as 14.
    test::PutMessageBlock(block.p, static_cast<u16>(4 + message.size()), buffer.far());
    const u32 sender = 0xCAFE0001;
    std::memcpy(block.p + 4, &sender, 4);
    // Presets the return code to 0x5555, so a test can tell an answer of 0 from no answer.
    block.p[2] = 0x55;
    block.p[3] = 0x55;
  }
  u16 rc() const { return GetU16(block.p + 2); }
  Tiled block;
  Tiled buffer;
};

TEST_F(MailslotTest, AMessageIsRoutedAndItsResponseSentInASendBlock) {
  StateSet(StateWord::SecurityEnabled, 0);
  StateSet(StateWord::MailslotHandle, 0x4D53);
  StateSet(StateWord::SrdUserHandle, 0x5553);
  FarPtr sent = 0;
  // Records the far address of the send block, which the test needs to play the completion later.
  doubles::SrdState().on_send = [&sent](FarPtr b) { sent = b; };
  Incoming in(test::Message(5, 1, {}, 0x1357));
  OnMailslotMessage(in.block.far());
  EXPECT_EQ(in.rc(), 0);
  EXPECT_EQ(doubles::SrdState().validate_calls, 0U) << "security is off";
  const auto calls = doubles::SrdCalls();
  ASSERT_EQ(calls.size(), 1U);
  const std::string& b = calls[0].block;
  EXPECT_EQ(Get16(b, 0), 9);
  EXPECT_EQ(Get16(b, 2), 0);
  // The sender's handle from offset 4 of the incoming block comes back at offset 4 of the send
  // block and so addresses the reply.
  EXPECT_EQ(Get32(b, 4), 0xCAFE0001U);
  EXPECT_EQ(Get32(b, 8), 0x4D53U);
  EXPECT_EQ(Get32(b, 12), 0x5553U);
  EXPECT_EQ(Get16(b, 16), 154);
  EXPECT_EQ(calls[0].data.size(), 154U);
  EXPECT_EQ(Get16(calls[0].data, 2), 0x1357) << "the request's correlation word";
  EXPECT_EQ(OsEntryRoutine(Get32(b, 22)), reinterpret_cast<EntryRoutine>(OnSendComplete));
  EXPECT_EQ(doubles::OutstandingBlocks(), 2U) << "the response and its block wait for completion";
  // Completion frees both the response and the send block, bringing the count from 2 to 0.
  OnSendComplete(sent);
  EXPECT_EQ(doubles::OutstandingBlocks(), 0U);
}

TEST_F(MailslotTest, SecurityRefusalsAreLoggedAndNothingIsSent) {
  StateSet(StateWord::SecurityEnabled, 1);
  doubles::SrdState().verdict = 6;
  Incoming in(test::Message(5, 1));
  OnMailslotMessage(in.block.far());
  EXPECT_EQ(in.rc(), 0x5555) << "the block's return code is left as it was";
  EXPECT_EQ(doubles::SrdState().validate_calls, 1U);
  // Four bytes of prefix and a message of ten.
  EXPECT_EQ(doubles::SrdState().validate_length, 14);
  EXPECT_EQ(doubles::SrdState().validate_mode, 1);
  EXPECT_EQ(doubles::SrdState().validate_buffer.substr(0, 4), "PREF") << "the prefix is part of it";
  EXPECT_TRUE(doubles::SrdCalls().empty());
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].kind, 2U);
  EXPECT_EQ(log[0].reason, 7U);
  EXPECT_EQ(log[0].code, 6U);
  EXPECT_TRUE(log[0].data.empty());

  doubles::SrdState().verdict = 0;
  Incoming ok(test::Message(5, 1));
  OnMailslotMessage(ok.block.far());
  ASSERT_EQ(doubles::SrdCalls().size(), 1U);
  // The accepted message has sent a response, so it is completed here to release its two blocks.
  OnSendComplete(doubles::SrdCalls()[0].address);
  StateSet(StateWord::SecurityEnabled, 0);
}

TEST_F(MailslotTest, MessagesWithoutAResponseAreAcceptedAndSendNothing) {
  StateSet(StateWord::SecurityEnabled, 0);
  // The first message has 2 in its second byte, where a request made by the helper is not expected
  // to; the second asks for function 3; the last is empty, leaving only the prefix. All three
  // replace the preset 0x5555 with 0.
  for (const Bytes& m : {Bytes{5, 2, 0, 0, 0, 0, 1, 0, 10, 0}, test::Message(5, 3), Bytes{}}) {
    Incoming in(m);
    OnMailslotMessage(in.block.far());
    EXPECT_EQ(in.rc(), 0);
  }
  EXPECT_TRUE(doubles::SrdCalls().empty());
}

TEST_F(MailslotTest, NoMemoryForTheSendBlockAnswersThree) {
  StateSet(StateWord::SecurityEnabled, 0);
  // Makes the first allocation fail; nothing may be sent, and the fixture checks that no block
  // stays behind.
  doubles::S().alloc_fail_at = 1;
  Incoming in(test::Message(5, 1));
  OnMailslotMessage(in.block.far());
  EXPECT_EQ(in.rc(), 3);
  EXPECT_TRUE(doubles::SrdCalls().empty());
  ASSERT_EQ(doubles::Log().size(), 1U);
  EXPECT_EQ(doubles::Log()[0].reason, 2U);
}

TEST_F(MailslotTest, CompletionOfAnotherKindOnlyClearsTheReturnCode) {
  // With 11 instead of 9 in the first word the block is no send, so completion has no response to
  // free and leaves the rest alone.
  Tiled block(26);
  block.p[0] = 11;
  block.p[2] = 9;
  OnSendComplete(block.far());
  EXPECT_EQ(block.p[2], 0);
  EXPECT_EQ(block.p[0], 11);
}

}  // namespace
