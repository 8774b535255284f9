// The saves of both lists: the blocks the service gets, the existence check of the item-list
// save, the saved paths, and requests that end early.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "emu/os/faults.h"
#include "rassrd/core/saved_paths.h"
#include "rassrd/module_api.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "tests/doubles/ras_list_doubles.h"
#include "tests/module/module_fixture.h"

namespace {

using test::Bytes;

Bytes StateSave(const std::string& path, u8 flag = 0) {
  Bytes m = test::Message(6, 5, {flag});
  test::PutText(m, 11, path);
  m.push_back(0);
  test::Put16(m, 8, static_cast<u16>(m.size()));
  return m;
}

Bytes ItemSave(const std::string& path, u8 flag = 1, u32 value = 0xA1B2C3D4) {
  Bytes m = test::Message(1, 6, Bytes(5, 0));
  test::Put32(m, 10, value);
  m[14] = flag;
  test::PutText(m, 15, path);
  m.push_back(0);
  test::Put16(m, 8, static_cast<u16>(m.size()));
  return m;
}

// The message without its last byte (the path's zero): the path then ends with the message.
Bytes Unterminated(Bytes m) {
  m.pop_back();
  return test::Finish(m);
}

// Hands message to the direct entry with 'X' bytes behind it in the message buffer, so a
// service that read past the message would see them. Returns the response's bytes.
Bytes DirectWithTail(const Bytes& message) {
  return test::CallEntry(KYV_SRD_EP_DIRECT, message,
                         {static_cast<u16>(4 + message.size()), Bytes(64, 'X'), 31246})
      .bytes;
}

std::string Saved(SavedPath which) {
  char path[kSavedPathSize];
  return SavedPathGet(which, path) ? std::string(path) : std::string("<none>");
}

u16 Status(const test::Reply& r) { return test::Get16(r.bytes, 4); }
Bytes BlockOf(const doubles::RasCall& c) { return Bytes(c.block.begin(), c.block.end()); }

class ListSaveTest : public test::ModuleTest {
 protected:
  ListSaveTest() { doubles::ResetRasList(); }
};

TEST_F(ListSaveTest, AStateListSaveThatIsDoneRecordsItsPath) {
  EXPECT_EQ(Saved(SavedPath::StateList), "<none>");
  const test::Reply r = test::Direct(StateSave("C:\\RAS\\STATES.LST", 1));
  ASSERT_TRUE(r.answered);
  ASSERT_EQ(r.bytes.size(), 12U);
  EXPECT_EQ(r.bytes[0], 6);
  EXPECT_EQ(r.bytes[1], 2);
  EXPECT_EQ(test::Get16(r.bytes, 6), 5);
  EXPECT_EQ(Status(r), 0);
  EXPECT_EQ(test::Get16(r.bytes, 10), 0);
  const auto calls = doubles::RasCalls();
  ASSERT_EQ(calls.size(), 1U);
  Bytes expected(16, 0);
  test::Put16(expected, 0, 0x4C);
  test::Put32(expected, 8, test::Get32(BlockOf(calls[0]), 8));
  expected[12] = 1;
  EXPECT_EQ(BlockOf(calls[0]), expected);
  EXPECT_EQ(calls[0].path, "C:\\RAS\\STATES.LST");
  EXPECT_EQ(Saved(SavedPath::StateList), "C:\\RAS\\STATES.LST");
  EXPECT_EQ(Saved(SavedPath::ItemList), "<none>");
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(ListSaveTest, AnItemListSaveGivesTheServiceItsBlock) {
  const test::Reply r = test::Direct(ItemSave("C:\\RAS\\ITEMS.LST", 1, 0x11223344));
  ASSERT_TRUE(r.answered);
  ASSERT_EQ(r.bytes.size(), 10U) << "the header alone";
  EXPECT_EQ(r.bytes[0], 1);
  EXPECT_EQ(test::Get16(r.bytes, 6), 6);
  EXPECT_EQ(Status(r), 0);
  const auto calls = doubles::RasCalls();
  ASSERT_EQ(calls.size(), 1U);
  const Bytes b = BlockOf(calls[0]);
  Bytes expected(32, 0);
  test::Put16(expected, 0, 0x49);
  expected[8] = 1;
  test::Put16(expected, 10, 1);
  test::Put32(expected, 12, test::Get32(b, 12));
  test::Put32(expected, 16, test::Get32(b, 16));
  EXPECT_EQ(b, expected);
  EXPECT_EQ(calls[0].value, std::string("\x44\x33\x22\x11", 4));
  EXPECT_EQ(calls[0].path, "C:\\RAS\\ITEMS.LST");
  EXPECT_EQ(Saved(SavedPath::ItemList), "C:\\RAS\\ITEMS.LST");
}

TEST_F(ListSaveTest, OnlyFlagOnePassesOverwriting) {
  struct Case {
    u8 flag;
    u8 passed;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{0xFF, 0}}) {
    doubles::ResetRasList();
    test::Direct(StateSave("C:\\RAS\\S.LST", c.flag));
    test::Direct(ItemSave("C:\\RAS\\I.LST", c.flag));
    const auto calls = doubles::RasCalls();
    ASSERT_EQ(calls.size(), 2U) << int(c.flag) << ": the item file does not exist, so it is saved";
    EXPECT_EQ(calls[0].block[12], c.passed) << "state list, flag " << int(c.flag);
    EXPECT_EQ(calls[1].block[8], c.passed) << "item list, flag " << int(c.flag);
  }
}

TEST_F(ListSaveTest, TheItemListChecksForTheFileOnlyWithFlagZero) {
  std::ofstream(station().Host("RAS\\THERE.LST")) << "x";
  struct Case {
    const char* what;
    std::string path;
    u8 flag;
    u16 status;
    bool called;
  };
  const std::vector<Case> cases = {
      {"flag 0, the file exists", "C:\\RAS\\THERE.LST", 0, 6, false},
      {"flag 0, matched without regard to case", "c:\\ras\\there.lst", 0, 6, false},
      {"flag 0, the file is missing", "C:\\RAS\\NEW.LST", 0, 0, true},
      {"flag 0, the folder is missing", "C:\\NOFOLDER\\NEW.LST", 0, 9, false},
      {"flag 0, an undefined drive", "Q:\\NEW.LST", 0, 9, false},
      {"flag 2 skips the check", "C:\\RAS\\THERE.LST", 2, 0, true},
      {"flag 1 skips the check", "C:\\RAS\\THERE.LST", 1, 0, true},
  };
  for (const Case& c : cases) {
    doubles::ResetRasList();
    doubles::Reset();
    const test::Reply r = test::Direct(ItemSave(c.path, c.flag));
    ASSERT_TRUE(r.answered) << c.what;
    EXPECT_EQ(r.bytes.size(), 10U) << c.what;
    EXPECT_EQ(Status(r), c.status) << c.what;
    EXPECT_EQ(doubles::RasCalls().size(), c.called ? 1U : 0U) << c.what;
    EXPECT_TRUE(doubles::Log().empty()) << c.what << ": the check is not logged";
  }
}

TEST_F(ListSaveTest, AFailingExistenceCheckGivesNine) {
  FaultArm(FaultOp::PathInfo, 1, kErrorAccessDenied);
  const test::Reply r = test::Direct(ItemSave("C:\\RAS\\NEW.LST", 0));
  FaultClearAll();
  EXPECT_EQ(Status(r), 9);
  EXPECT_TRUE(doubles::RasCalls().empty());
  EXPECT_TRUE(doubles::Log().empty());
}

// 0x3000 means the file exists: the state-list save keeps its old path, the item-list save
// records the new one; neither logs it. Other codes are logged and record nothing.
TEST_F(ListSaveTest, ServiceAnswersDecideWhatIsRecordedAndLogged) {
  struct Case {
    u16 rc;
    u16 status;
    bool state_recorded;
    bool item_recorded;
    bool logged;
  };
  const Case cases[] = {{0x3000, 6, false, true, false},
                        {0x3100, 7, false, false, true},
                        {0x11F0, 5, false, false, true},
                        {0x5555, 1, false, false, true}};
  for (const Case& c : cases) {
    doubles::ResetRasList();
    doubles::Reset();
    ASSERT_EQ(Status(test::Direct(StateSave("C:\\RAS\\OLD.LST"))), 0);
    ASSERT_EQ(Status(test::Direct(ItemSave("C:\\RAS\\OLD.LST"))), 0);
    doubles::RasState().rc = c.rc;
    doubles::RasState().detail = 0x0BAD0000U + c.rc;
    const test::Reply s = test::Direct(StateSave("C:\\RAS\\NEW.LST"));
    const test::Reply i = test::Direct(ItemSave("C:\\RAS\\NEW.LST"));
    EXPECT_EQ(Status(s), c.status) << c.rc;
    EXPECT_EQ(Status(i), c.status) << c.rc;
    EXPECT_EQ(s.bytes.size(), 12U);
    EXPECT_EQ(test::Get16(s.bytes, 10), 0);
    EXPECT_EQ(i.bytes.size(), 10U);
    EXPECT_EQ(Saved(SavedPath::StateList),
              c.state_recorded ? "C:\\RAS\\NEW.LST" : "C:\\RAS\\OLD.LST")
        << c.rc;
    EXPECT_EQ(Saved(SavedPath::ItemList), c.item_recorded ? "C:\\RAS\\NEW.LST" : "C:\\RAS\\OLD.LST")
        << c.rc;
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), c.logged ? 2U : 0U) << c.rc;
    for (const auto& e : log) {
      EXPECT_EQ(e.kind, 2U);
      EXPECT_EQ(e.reason, 0x1DU);
      EXPECT_EQ(e.code, c.rc);
      EXPECT_EQ(e.extra, 0x0BAD0000U + c.rc);
    }
  }
}

TEST_F(ListSaveTest, SavingAgainReplacesThePathOnlyWhenItDiffers) {
  for (SavedPath which : {SavedPath::StateList, SavedPath::ItemList}) {
    const auto save = [which](const std::string& p) {
      return test::Direct(which == SavedPath::StateList ? StateSave(p) : ItemSave(p));
    };
    save("C:\\RAS\\A.LST");
    save("C:\\RAS\\A.LST");
    EXPECT_EQ(Saved(which), "C:\\RAS\\A.LST");
    save("c:\\ras\\a.lst");
    EXPECT_EQ(Saved(which), "c:\\ras\\a.lst") << "case counts";
    save("C:\\RAS\\B.LST");
    EXPECT_EQ(Saved(which), "C:\\RAS\\B.LST");
  }
}

// The service gets a zero-terminated copy of what arrived, never a pointer into the request.
TEST_F(ListSaveTest, APathWithoutItsZeroEndsWithTheMessage) {
  EXPECT_EQ(test::Get16(DirectWithTail(Unterminated(StateSave("C:\\RAS\\CUT.LST"))), 4), 0);
  EXPECT_EQ(test::Get16(DirectWithTail(Unterminated(ItemSave("C:\\RAS\\CUT2.LST"))), 4), 0);
  const auto calls = doubles::RasCalls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].path, "C:\\RAS\\CUT.LST");
  EXPECT_EQ(calls[1].path, "C:\\RAS\\CUT2.LST");
  EXPECT_EQ(Saved(SavedPath::StateList), "C:\\RAS\\CUT.LST");
}

// Cut before its flag, an item-list save reads flag 0 and an empty path, which the check
// cannot use.
TEST_F(ListSaveTest, AnItemSaveCutBeforeItsFlagFailsTheCheck) {
  const Bytes r = DirectWithTail(test::Message(1, 6, {0x44, 0x33}));
  EXPECT_EQ(test::Get16(r, 4), 9);
  EXPECT_TRUE(doubles::RasCalls().empty());
}

TEST_F(ListSaveTest, APathTooLongForTheFileSystemIsRefused) {
  const std::string longest = "C:\\RAS\\" + std::string(259 - 7, 'A');
  const std::string too_long = longest + "A";
  for (bool states : {true, false}) {
    doubles::ResetRasList();
    const test::Reply ok = test::Direct(states ? StateSave(longest) : ItemSave(longest));
    ASSERT_EQ(doubles::RasCalls().size(), 1U) << states;
    EXPECT_EQ(doubles::RasCalls()[0].path, longest);
    EXPECT_EQ(Status(ok), 0);
    const test::Reply r = test::Direct(states ? StateSave(too_long) : ItemSave(too_long));
    EXPECT_EQ(Status(r), 9) << states;
    EXPECT_EQ(r.bytes.size(), states ? 12U : 10U);
    EXPECT_EQ(doubles::RasCalls().size(), 1U) << states << ": the service is not called";
    EXPECT_EQ(Saved(states ? SavedPath::StateList : SavedPath::ItemList), longest);
  }
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(ListSaveTest, AFailedAllocationGivesNoResponse) {
  for (const Bytes& m : {StateSave("C:\\RAS\\A.LST"), ItemSave("C:\\RAS\\A.LST")}) {
    doubles::Reset();
    doubles::S().alloc_fail_at = 1;
    EXPECT_FALSE(test::Direct(m).answered);
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].reason, 2U);
  }
  EXPECT_TRUE(doubles::RasCalls().empty());
  EXPECT_EQ(Saved(SavedPath::StateList), "<none>");
}

}  // namespace
