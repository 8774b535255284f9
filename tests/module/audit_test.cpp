/*
 * Tests how the module switches the audit hooks when a request brings new flags. The tests put
 * flags and path straight into the shared settings block, send the new flags with Switch, and then
 * check the reply's status, the block, the calls the hook doubles recorded and the error log. The
 * cases together show that 0x02 drives the DCP hook, 0x04 the SMI hook and 0x01 the security hook,
 * handled in that order, and that the block takes the new flags only when the change counts as
 * done.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "emu/hooks/hook_registry.h"
#include "emu/os/faults.h"
#include "emu/os/modules.h"
#include "emu/os/sync_objects.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_modules.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "tests/doubles/hook_doubles.h"
#include "tests/module/module_fixture.h"

namespace {

using test::SettingsBlock;
using test::SettingsClears;

using test::Bytes;

class AuditTest : public test::ModuleTest {
 protected:
  // In the block the settings record starts at 8 with its flags byte, and its audit path is 14
  // bytes further on. Each test thus starts with the flags at 0 and a path set, without which a
  // change is refused.
  AuditTest() {
    emu::ModulesForget();
    doubles::ResetHooks();
    std::strcpy(reinterpret_cast<char*>(SettingsBlock() + 8 + 14), "C:\\RAS\\AUDIT.LOG");
    SettingsBlock()[8] = 0;
  }

  // Switches to new_flags; returns the status.
  u16 Switch(u8 new_flags) {
    // The body is one byte and the 142-byte record, so the flags land at 11, after the 10-byte
    // header. The path sent is empty, yet switching works: the path that counts is the one already
    // in the block.
    Bytes m = test::Message(1, 1, Bytes(143, 0));
    m[10] = 1;
    m[11] = new_flags;
    const test::Reply r = test::Direct(m);
    EXPECT_TRUE(r.answered);
    return test::Get16(r.bytes, 4);
  }

  // The far address of KYV_AUDIT, as any loader of PUXAUDIT gets it.
  FarPtr AuditRoutine() {
    HModule h;
    char failed[24];
    FarPtr f = 0;
    EXPECT_EQ(OsLoadModule(failed, sizeof failed, "PUXAUDIT", &h), kNoError);
    EXPECT_EQ(OsQueryProcAddr(h, 0, "KYV_AUDIT", &f), kNoError);
    return f;
  }

  unsigned Loads(u8 new_flags, u16* status) {
    FaultCount(true);
    *status = Switch(new_flags);
    const unsigned n = FaultCalls(FaultOp::LoadModule);
    FaultClearAll();
    return n;
  }

  void Remove(const char* os2) { std::filesystem::remove(station().Host(os2)); }
};

TEST_F(AuditTest, EqualFlagsCallNothingAndAreAnnounced) {
  SettingsBlock()[8] = 0x05;
  const u32 before = SettingsClears();
  u16 status;
  EXPECT_EQ(Loads(0x05, &status), 0U);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(doubles::Hooks().calls.empty());
  EXPECT_EQ(SettingsClears(), before + 1);
}

TEST_F(AuditTest, AnEmptyAuditPathRefusesEveryChange) {
  SettingsBlock()[8 + 14] = 0;
  // One round switches on and one switches off, since both need a path; status 12 leaves the block
  // as it was.
  for (const auto& [from, to] : {std::pair<u8, u8>{0x00, 0x07}, {0x07, 0x00}}) {
    SettingsBlock()[8] = from;
    const u32 before = SettingsClears();
    u16 status;
    EXPECT_EQ(Loads(to, &status), 0U) << "nothing loaded";
    EXPECT_EQ(status, 12);
    EXPECT_EQ(SettingsBlock()[8], from);
    EXPECT_EQ(SettingsClears(), before) << "not announced";
  }
  EXPECT_TRUE(doubles::Hooks().calls.empty());
}

TEST_F(AuditTest, SwitchingAllOnThenAllOff) {
  ASSERT_EQ(Switch(0x07), 0);
  const FarPtr routine = AuditRoutine();
  // A reference to the live list: clearing it below empties calls as well, so the blocks of the
  // switch-off are at 0 and 1 again. A copy would still hold the first pair.
  const auto& calls = doubles::Hooks().calls;
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].service, "DCP");
  EXPECT_EQ(U16At(calls[0].block, 0), 0x0010);
  EXPECT_EQ(U16At(calls[0].block, 2), 0x000F);
  EXPECT_EQ(U32At(calls[0].block, 4), routine);
  EXPECT_EQ(calls[1].service, "SMI");
  EXPECT_EQ(U16At(calls[1].block, 0), 0x000C);
  EXPECT_EQ(U16At(calls[1].block, 2), 0x0FB6);
  EXPECT_EQ(U16At(calls[1].block, 4), 6);
  EXPECT_EQ(calls[1].block[6], 0);
  EXPECT_EQ(calls[1].block[7], 0);
  EXPECT_EQ(U16At(calls[1].block, 12), 0x01FF);
  EXPECT_EQ(U32At(calls[1].block, 14), routine);
  const auto security = emu::HookList(emu::HookPlace::Security);
  ASSERT_EQ(security.size(), 1U) << "SETAUDIT registered the routine";
  EXPECT_EQ(security[0].routine, routine);
  EXPECT_EQ(GetU32(SettingsBlock() + 150), 0x100U);
  EXPECT_EQ(GetU32(SettingsBlock() + 154), 0x101U);
  EXPECT_EQ(SettingsBlock()[8], 0x07);

  doubles::Hooks().calls.clear();
  ASSERT_EQ(Switch(0x00), 0);
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].block.size(), 6U);
  EXPECT_EQ(U16At(calls[0].block, 0), 0x0011);
  EXPECT_EQ(U32At(calls[0].block, 2), 0x100U) << "the stored handle passed back";
  EXPECT_EQ(calls[1].block.size(), 12U);
  EXPECT_EQ(U16At(calls[1].block, 2), 0x0FB7);
  EXPECT_EQ(U16At(calls[1].block, 4), 0);
  EXPECT_EQ(U32At(calls[1].block, 8), 0x101U);
  EXPECT_TRUE(emu::HookList(emu::HookPlace::Security).empty()) << "SETAUDIT with 2 and null";
  EXPECT_EQ(GetU32(SettingsBlock() + 150), 0x100U) << "handles stay in the block";
  EXPECT_EQ(GetU32(SettingsBlock() + 154), 0x101U);
  EXPECT_EQ(SettingsBlock()[8], 0x00);
}

TEST_F(AuditTest, AFailingSmiSwitchOnLeavesTheDcpHookOnAndTheFlags) {
  // The SMI double answers 9, which becomes status 4 and the code in the log. Switching stops
  // there without undoing the DCP hook, so the flags byte says off while that hook is on.
  doubles::Hooks().smi_results = {9};
  EXPECT_EQ(Switch(0x07), 4);
  EXPECT_EQ(doubles::Hooks().calls.size(), 2U);
  EXPECT_EQ(GetU32(SettingsBlock() + 150), 0x100U) << "DCP is on with its handle stored";
  EXPECT_TRUE(emu::HookList(emu::HookPlace::Security).empty()) << "SETAUDIT not called";
  EXPECT_EQ(SettingsBlock()[8], 0x00);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].kind, 2U);
  EXPECT_EQ(log[0].reason, 5U);
  EXPECT_EQ(log[0].code, 9U);
}

TEST_F(AuditTest, AFailingSwitchOffCountsAsDone) {
  SettingsBlock()[8] = 0x02;
  // Unlike a failed switch-on, the DCP refusal reaches only the log: the status is 0 and the flags
  // are cleared.
  doubles::Hooks().dcp_results = {3};
  EXPECT_EQ(Switch(0x00), 0);
  EXPECT_EQ(SettingsBlock()[8], 0x00);
  ASSERT_EQ(doubles::Log().size(), 1U);
  EXPECT_EQ(doubles::Log()[0].reason, 6U);
}

TEST_F(AuditTest, BitEightAloneLoadsTheRoutineAndCallsNoService) {
  u16 status;
  EXPECT_GE(Loads(0x08, &status), 1U);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(doubles::Hooks().calls.empty());
  EXPECT_EQ(SettingsBlock()[8], 0x08);
}

TEST_F(AuditTest, AMissingAuditModuleAnswersItsLoadError) {
  Remove("NIR\\DLL\\PUXAUDIT.DLL");
  // A switch-on, a switch-off and bit 0x08 alone: each needs PUXAUDIT, and the load error itself
  // becomes the status.
  for (const auto& [from, to] : {std::pair<u8, u8>{0x00, 0x02}, {0x01, 0x00}, {0x00, 0x08}}) {
    doubles::Reset();
    SettingsBlock()[8] = from;
    EXPECT_EQ(Switch(to), kErrorFileNotFound);
    EXPECT_EQ(SettingsBlock()[8], from);
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].reason, 0x102CU);
    EXPECT_EQ(log[0].code, kErrorFileNotFound);
  }
  EXPECT_TRUE(doubles::Hooks().calls.empty());
}

TEST_F(AuditTest, AModuleWithoutTheRoutineAnswers127) {
  Remove("NIR\\DLL\\PUXAUDIT.DLL");
  // PUXTESTM.DLL under the audit module's name loads but has no KYV_AUDIT, so the lookup fails
  // instead of the load; the reasons 0x102D and 0x102C tell the two apart.
  std::filesystem::copy_file(std::string(PUX_BIN_DIR) + "/PUXTESTM.DLL",
                             station().Host("NIR\\DLL\\PUXAUDIT.DLL"));
  EXPECT_EQ(Switch(0x02), kErrorProcNotFound);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 0x102DU);
  EXPECT_EQ(log[0].code, kErrorProcNotFound);
}

TEST_F(AuditTest, AMissingSecurityModuleAnswersFour) {
  // With 0x03 the DCP switch comes first and succeeds; the security switch then finds its module
  // gone. That gives 4, not the load error that a missing PUXAUDIT gives.
  Remove("NIR\\DLL\\QOVSEC.DLL");
  EXPECT_EQ(Switch(0x03), 4);
  EXPECT_EQ(doubles::Hooks().calls.size(), 1U) << "the DCP switch before it stays";
  EXPECT_EQ(SettingsBlock()[8], 0x00);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 7U);
  EXPECT_EQ(log[0].code, kErrorFileNotFound);
}

TEST_F(AuditTest, TheRegisteredRoutineWritesTheAuditFile) {
  ASSERT_EQ(Switch(0x01), 0);
  EXPECT_EQ(emu::HookRaise(emu::HookPlace::Security, "logon ALICE"), 1U);
  std::ifstream f(station().Host("RAS\\AUDIT.LOG"));
  std::string line;
  std::getline(f, line);
  EXPECT_NE(line.find("security logon ALICE"), std::string::npos) << line;
}

}  // namespace
