// The RAS list service stand-in (PUXRASTI): its text format, the results it builds, the
// updates it keeps across restarts and processes, its saves, and the answers the station
// configuration sets.
#include "emu/suite/ras_list_service.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emu/os/tiled_area.h"
#include "emu/station/ras_list_samples.h"
#include "emu/suite/ras_list_store.h"
#include "emu/suite/ras_lists.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_station.h"

namespace {

namespace fs = std::filesystem;

// Both the size of the buffer and the length a query states by default. Query clears as many bytes
// as the stated length, so no test may pass more than this.
constexpr u32 kBuffer = 61440;

// Tiled memory, freed with the test.
struct Tiled {
  // Holds memory that has a far address, as the service takes its blocks and buffers by far
  // pointers. The bytes are set by whoever uses them, before each call.
  explicit Tiled(std::size_t n) : p(static_cast<u8*>(emu::PrivateAlloc(n))) {}
  ~Tiled() { emu::PrivateFree(p); }
  // A copy would free the same memory a second time.
  Tiled(const Tiled&) = delete;
  Tiled& operator=(const Tiled&) = delete;
  FarPtr far() const { return FlatToFar(p); }
  u8* p;
};

// One item as a reader of a result sees it.
struct Seen {
  // The group's name is repeated in each item, so a flat list of these is enough to compare both
  // the order and the grouping.
  std::string group;
  std::string text;
  u32 id;
  u16 state;
};

// Reads a result as the request handler does: items by their own lengths, the next group at
// the group's start plus its header plus the count times the last item's length.
std::vector<Seen> Traverse(const u8* result, bool states) {
  // A state result has three more words, at 6, 8 and 10, so its group count lies at 16 and its
  // first group at 18, against 10 and 12 in an item result.
  std::vector<Seen> out;
  const u16 groups = GetU16(result + (states ? 16 : 10));
  const u8* g = result + (states ? 18 : 12);
  for (u16 i = 0; i < groups; ++i) {
    // A group starts with its header's length, has its name in the ten bytes at 34 and its item
    // count at 44; its items follow the header. An item starts with its own length, then come the
    // text at 2, the identifier at 30 and the state at 34.
    const u16 count = GetU16(g + 44);
    const u8* item = g + GetU16(g);
    for (u16 j = 0; j < count; ++j) {
      // The name and the text may fill their fields of 10 and 24 bytes with no zero at the end, so
      // the reads are bounded by the field widths.
      out.push_back({std::string(reinterpret_cast<const char*>(g + 34),
                                 strnlen(reinterpret_cast<const char*>(g + 34), 10)),
                     std::string(reinterpret_cast<const char*>(item + 2),
                                 strnlen(reinterpret_cast<const char*>(item + 2), 24)),
                     GetU32(item + 30), GetU16(item + 34)});
      // Stops on the last item instead of going past it, because the step to the next group needs
      // that item's length.
      if (j + 1 < count) item += GetU16(item);
    }
    // With a header of 46 and two items, the last of length 100, the step is 46 + 2 × 100 = 246,
    // whatever the first item's length. An empty group has no last item to read, so the step is
    // its header alone.
    g += GetU16(g) + count * (count == 0 ? 0 : GetU16(item));
  }
  return out;
}

// Gives each test its own station and one set of request memory. The helpers fill block_ for one
// request and leave the answer in it, so Result, Detail and UpdateResult speak of the latest call
// and must be read before the next one.
class RasListService : public ::testing::Test {
 protected:
  explicit RasListService(const std::string& config = "") : station_(config) {}

  // A query of the state list (or the item list) into a fresh buffer; the sentinel 0xA5 fills
  // the buffer past length.
  u16 Query(bool states, u32 length = kBuffer, u8 selector = 1) {
    // Fills all with the sentinel first, then clears the part the request offers, so a write past
    // the stated length shows as a changed 0xA5.
    std::memset(buffer_.p, 0xA5, kBuffer);
    std::memset(buffer_.p, 0, length);
    std::memset(block_.p, 0, 72);
    PutU16(block_.p, 0x4A);
    PutU32(block_.p + 8, length);
    PutU32(block_.p + 12, buffer_.far());
    // The two selectors are separate bytes, and only one is set here; the block was cleared, so
    // the other list is not asked for.
    block_.p[states ? 40 : 42] = selector;
    return PUXRASTI(block_.far());
  }
  // The service puts the address of the state result at 44 and that of the item result at 52. The
  // pointer leads into buffer_, which the next query overwrites.
  const u8* Result(bool states) const {
    return static_cast<const u8*>(FarToFlat(GetU32(block_.p + (states ? 44 : 52))));
  }
  u32 Detail() const { return GetU32(block_.p + 4); }

  // An update of the state list: ids switched on (selector 1) or off.
  u16 Update(u8 selector, const std::vector<u32>& ids, u8 words_given = 0, u16 first = 0,
             u16 second = 0) {
    // Also clears the count at 20, so an update made through this helper starts counting from 0.
    std::memset(block_.p, 0, 38);
    PutU16(block_.p, 0x48);
    block_.p[8] = selector;
    block_.p[9] = words_given;
    // States the full number of identifiers even where fewer are stored, which lets a test ask for
    // more than the service takes.
    PutU16(block_.p + 10, static_cast<u16>(ids.size()));
    PutU32(block_.p + 12, ids_.far());
    // In the block the second word comes before the first, so the arguments are stored crosswise.
    PutU16(block_.p + 16, second);
    PutU16(block_.p + 18, first);
    // ids_ has 512 bytes, room for 128 identifiers of four bytes; the bound keeps a longer list
    // from running past it.
    for (std::size_t k = 0; k < ids.size() && k < 128; ++k) PutU32(ids_.p + 4 * k, ids[k]);
    return PUXRASTI(block_.far());
  }
  u16 UpdateResult() const { return GetU16(block_.p + 20); }

  // The two saves are different requests with different blocks: 0x4C has the path at 8 and the
  // overwrite flag at 12, 0x49 the flag at 8 and the path at 16. The path and its closing zero
  // must fit the 300 bytes of path_.
  u16 Save(bool states, const std::string& path, bool overwrite) {
    std::memset(block_.p, 0, 32);
    std::memcpy(path_.p, path.c_str(), path.size() + 1);
    PutU16(block_.p, states ? 0x4C : 0x49);
    if (states) {
      PutU32(block_.p + 8, path_.far());
      block_.p[12] = overwrite ? 1 : 0;
    } else {
      block_.p[8] = overwrite ? 1 : 0;
      PutU16(block_.p + 10, 1);
      PutU32(block_.p + 12, ids_.far());
      PutU32(block_.p + 16, path_.far());
    }
    return PUXRASTI(block_.far());
  }

  // Goes to the file directly and past the service, so a test can set up any content, even one the
  // service would not write.
  void WriteStore(bool states, const std::string& text) {
    ASSERT_TRUE(WriteBytes(emu::RasStorePath(states), text));
  }
  // Reads the list from its file and not through a query, which gives the tests a second view of
  // what the service stored. The check is an EXPECT because an ASSERT cannot be used in a function
  // that returns a value.
  emu::RasList Store(bool states) {
    emu::RasList list;
    emu::RasParseError err;
    EXPECT_TRUE(emu::ParseRasList(ReadBytes(emu::RasStorePath(states)), &list, &err))
        << err.line << ": " << err.what;
    return list;
  }

  // Members are built in this order and destroyed in reverse, so the station exists before the
  // request memory and is still there while that is freed.
  test::TempStation station_;
  Tiled buffer_{kBuffer};
  Tiled block_{72};
  Tiled ids_{512};
  Tiled path_{300};
};

// The text packs the edges of the format into one list: comments, blank lines, CR LF, decimal and
// hexadecimal numbers, a name of ten characters, a text of 24, an empty text and the largest word
// and state.
TEST(RasListFormat, ReadsWhatItWritesAndRefusesWhatItCannotKeep) {
  const std::string text =
      "# comment\r\n\r\nstate-list\r\nwords 1 0x10 65535\r\ngroup ABCDEFGHIJ header=60\r\n"
      "  item 0x00000001 0 length=40 TEXT WITH  BLANKS\r\n\titem 2 65535 "
      "ABCDEFGHIJKLMNOPQRSTUVWX\r\n"
      "item 3 1 \r\nitem 4 1 length=36 length=40 option\r\ngroup EMPTY\r\n";
  emu::RasList list;
  emu::RasParseError err;
  ASSERT_TRUE(emu::ParseRasList(text, &list, &err)) << err.line << ": " << err.what;
  ASSERT_EQ(list.groups.size(), 2U);
  EXPECT_EQ(list.words[1], 0x10);
  EXPECT_EQ(list.groups[0].header, 60);
  ASSERT_EQ(list.groups[0].items.size(), 4U);
  EXPECT_EQ(list.groups[0].items[0].text, "TEXT WITH  BLANKS");
  EXPECT_EQ(list.groups[0].items[0].length, 40);
  EXPECT_EQ(list.groups[0].items[1].state, 65535);
  EXPECT_EQ(list.groups[0].items[2].text, "");
  // Only the first length= counts as an option; what follows it is text, even when it looks like
  // one.
  EXPECT_EQ(list.groups[0].items[3].text, "length=40 option");
  const std::string again = emu::FormatRasList(list, {" head"});
  emu::RasList reread;
  ASSERT_TRUE(emu::ParseRasList(again, &reread, &err)) << again;
  // Compares the second output with the first, not with the input, whose comments, spacing and
  // number forms need not survive. Equal output shows that nothing the format writes is lost in
  // reading.
  EXPECT_EQ(emu::FormatRasList(reread, {" head"}), again);
  EXPECT_EQ(again.find('\n'), again.find("\r\n") + 1) << "CR LF line ends";

  struct Bad {
    const char* text;
    unsigned line;
  };
  const Bad bads[] = {
      {"", 0},
      {"# only a comment\n", 1},
      {"groups\n", 1},
      {"state-list\nitem 1 1 before a group\n", 2},
      {"state-list\ngroup NAMEOFELEVEN\n", 2},
      {"state-list\ngroup G header=45\n", 2},
      {"state-list\ngroup G\nitem 1 1 length=35 X\n", 3},
      {"state-list\ngroup G\nitem 1 1 length=1025 X\n", 3},
      {"state-list\ngroup G\nitem 1 65536 X\n", 3},
      {"state-list\ngroup G\nitem 0x100000000 1 X\n", 3},
      {"state-list\ngroup G\nitem 1 1 ABCDEFGHIJKLMNOPQRSTUVWXY\n", 3},
      {"state-list\ngroup G\nitem 1 1 A\nitem 1 0 B\n", 4},
      {"state-list\nwords 1 2\n", 2},
      {"item-list\nwords 1 2 3\n", 2},
      {"state-list\ngroup G\nitem 1 1 tab\there\n", 3},
  };
  for (const Bad& b : bads) {
    // Fresh objects for each text, so a line number left from the one before cannot pass for this
    // one's.
    emu::RasList l;
    emu::RasParseError e;
    EXPECT_FALSE(emu::ParseRasList(b.text, &l, &e)) << b.text;
    EXPECT_EQ(e.line, b.line) << b.text << ": " << e.what;
  }
}

TEST(RasListSamples, ReadAsListsWithGroupsOfDifferentItemLengths) {
  bool mixed = false;
  for (const auto& f : emu::RasListSampleFiles()) {
    emu::RasList list;
    emu::RasParseError err;
    ASSERT_TRUE(emu::ParseRasList(f.bytes, &list, &err))
        << f.path << ":" << err.line << ": " << err.what;
    EXPECT_EQ(list.states, f.path == "lists/states.txt");
    for (const emu::RasGroup& g : list.groups) {
      // Compares each item with the first of its own group. One differing item in any sample is
      // enough, so the samples keep covering groups of mixed lengths.
      for (const emu::RasItem& i : g.items) mixed = mixed || i.length != g.items.front().length;
    }
  }
  EXPECT_TRUE(mixed);
}

TEST_F(RasListService, AQueryBuildsTheResultInTheBuffer) {
  for (const bool states : {true, false}) {
    ASSERT_EQ(Query(states), 0) << states;
    const u8* r = Result(states);
    ASSERT_GE(r, buffer_.p);
    // Reads the other list's address, which the cleared block held as 0 and the service must leave
    // so.
    EXPECT_EQ(GetU32(block_.p + (states ? 52 : 44)), 0U) << "only the list asked for";
    const emu::RasList list = Store(states);
    std::vector<Seen> expected;
    for (const emu::RasGroup& g : list.groups) {
      // The expected items come from the file in file order, so the comparison below checks the
      // order as well as the values.
      for (const emu::RasItem& i : g.items) expected.push_back({g.name, i.text, i.id, i.state});
    }
    const std::vector<Seen> seen = Traverse(r, states);
    ASSERT_EQ(seen.size(), expected.size()) << states;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      EXPECT_EQ(seen[k].group, expected[k].group);
      EXPECT_EQ(seen[k].text, expected[k].text);
      EXPECT_EQ(seen[k].id, expected[k].id);
      EXPECT_EQ(seen[k].state, expected[k].state);
    }
    if (states) {
      EXPECT_EQ(GetU16(r + 6), 1);
      EXPECT_EQ(GetU16(r + 8), 0);
      EXPECT_EQ(GetU16(r + 10), 3);
    }
    const u32 size = GetU32(r);
    // The query cleared the whole buffer, and the result starts at its beginning, so the byte at
    // its size is still 0 unless something was written there.
    EXPECT_EQ(buffer_.p[size], 0) << "nothing past the result";
  }
}

// Where the items of a group differ in length, the next group lies where the rule looks for
// it when the last item is the longest, and right after the items when it is not.
TEST_F(RasListService, GroupsOfMixedLengthsArePlacedForTheRule) {
  // LONGLAST has items of 36 and 100 bytes, SHORTLAST of 100 and 36. Both groups' items take 136
  // bytes, but the rule steps over 200 in the first and only 72 in the second.
  WriteStore(true,
             "state-list\ngroup LONGLAST\nitem 1 1 A\nitem 2 1 length=100 B\n"
             "group SHORTLAST\nitem 3 1 length=100 C\nitem 4 1 D\ngroup END\nitem 5 0 E\n");
  ASSERT_EQ(Query(true), 0);
  const u8* r = Result(true);
  const u8* g1 = r + 18;
  // The items end at 46 + 136 = 182, the rule looks at 246, so 64 bytes are left unused between
  // the groups.
  const u8* g2 = g1 + 46 + 2 * 100;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g2 + 34)), "SHORTLAST")
      << "at the rule's place, 64 bytes after B";
  // The rule would give 46 + 2 × 36 = 118, which is inside C, so the group cannot be put there
  // without overwriting items.
  const u8* g3 = g2 + 46 + 100 + 36;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g3 + 34)), "END")
      << "right after D, before the rule's place";
  // A reader that follows the rule finds the first two groups, and looks for END inside C.
  const std::vector<Seen> seen = Traverse(r, true);
  // From SHORTLAST the reader goes to 118 and takes the count from 118 + 44 = 162. That lies in
  // D's text field, behind its one letter, and reads as 0, so the third group adds nothing and
  // END's item is not seen.
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_EQ(seen[3].id, 4U);
}

TEST_F(RasListService, QueriesItCannotAnswer) {
  u32 needed = 0;
  ASSERT_EQ(Query(true), 0);
  // The first four bytes of a result hold its whole size, which is used here to find the exact
  // limit.
  needed = GetU32(Result(true));
  EXPECT_EQ(Query(true, needed - 1), emu::kRasRefused);
  EXPECT_EQ(Detail(), needed) << "the bytes the result needs";
  for (u32 k = 0; k < kBuffer; ++k) {
    // After the refusal the buffer must look just as Query left it: 0 up to the stated length,
    // 0xA5 from there on. Stops at the first difference, or a bad run would report thousands.
    if (buffer_.p[k] != (k < needed - 1 ? 0 : 0xA5)) {
      ADD_FAILURE() << "byte " << k << " written";
      break;
    }
  }
  EXPECT_EQ(Query(true, needed), 0) << "exactly enough";
  EXPECT_EQ(buffer_.p[needed], 0xA5);
  EXPECT_EQ(Query(true, kBuffer, 0), emu::kRasRefused) << "no list selected";
  EXPECT_EQ(Query(true, kBuffer, 2), emu::kRasRefused) << "a selector that is neither 0 nor 1";
  // Changes only the request code in the block of the last query; the service answers a code it
  // does not know with that code as the detail.
  PutU16(block_.p, 0x4B);
  EXPECT_EQ(PUXRASTI(block_.far()), emu::kRasRefused);
  EXPECT_EQ(Detail(), 0x4BU);
}

TEST_F(RasListService, BothListsInOneQuery) {
  std::memset(block_.p, 0, 72);
  PutU16(block_.p, 0x4A);
  PutU32(block_.p + 8, kBuffer);
  PutU32(block_.p + 12, buffer_.far());
  block_.p[40] = 1;
  block_.p[42] = 1;
  ASSERT_EQ(PUXRASTI(block_.far()), 0);
  EXPECT_EQ(GetU32(block_.p + 44), buffer_.far());
  // The two results share one buffer: the item result starts where the state result ends, found by
  // adding the size in its first four bytes.
  EXPECT_EQ(GetU32(block_.p + 52), buffer_.far() + GetU32(buffer_.p));
  EXPECT_EQ(Traverse(Result(false), false).size(), 9U);
}

TEST_F(RasListService, UpdatesSwitchStatesAndCountTheChanges) {
  WriteStore(true,
             "state-list\nwords 1 2 3\ngroup G\nitem 1 0 A\nitem 2 5 B\nitem 3 1 C\nitem 4 0 D\n");
  PutU16(block_.p + 20, 0);
  ASSERT_EQ(Update(1, {1, 2, 4}), 0);
  // Switching on turns a 0 into 1 and leaves any other state alone, so item 2 keeps its 5 and is
  // not counted.
  EXPECT_EQ(UpdateResult(), 2) << "1 and 4 switched on; 2 stays 5";
  emu::RasList list = Store(true);
  EXPECT_EQ(list.groups[0].items[0].state, 1);
  EXPECT_EQ(list.groups[0].items[1].state, 5);
  EXPECT_EQ(list.groups[0].items[3].state, 1);
  // The second pass of the same update finds the first pass's count in the block.
  std::memset(ids_.p, 0, 16);
  // Built by hand because Update would clear the count at 20. The service adds to what it finds
  // there: 2 from the first pass and 1 for item 3 make 3.
  PutU32(ids_.p, 3);
  block_.p[8] = 0;
  PutU16(block_.p + 10, 1);
  ASSERT_EQ(PUXRASTI(block_.far()), 0);
  EXPECT_EQ(UpdateResult(), 3);
  EXPECT_EQ(Store(true).groups[0].items[2].state, 0);
  // No identifiers at all: an update may change the words alone.
  ASSERT_EQ(Update(0, {}, 1, 7, 8), 0);
  list = Store(true);
  EXPECT_EQ(list.words[0], 7);
  EXPECT_EQ(list.words[1], 8);
  EXPECT_EQ(list.words[2], 3) << "the third word has no place in an update";
  ASSERT_EQ(Update(0, {}, 0, 9, 9), 0);
  EXPECT_EQ(Store(true).words[0], 7) << "byte 9 is 0: the words stay";
}

TEST_F(RasListService, UpdatesItRefusesChangeNothing) {
  WriteStore(true, "state-list\ngroup G\nitem 1 0 A\nitem 2 0 B\n");
  const std::string before = ReadBytes(emu::RasStorePath(true));
  // Item 1 exists and 0x77 does not, so this would show an update that was half carried out: item
  // 1 has to stay 0.
  EXPECT_EQ(Update(1, {1, 0x77}), emu::kRasRefused);
  EXPECT_EQ(Detail(), 0x77U) << "the identifier the list does not have";
  // The list has identifier 1, so the refusal is for the number of entries, which comes back as
  // the detail.
  EXPECT_EQ(Update(1, std::vector<u32>(101, 1)), emu::kRasRefused);
  EXPECT_EQ(Detail(), 101U);
  EXPECT_EQ(Update(2, {1}), emu::kRasRefused);
  // Compares the bytes of the file, so even a rewrite in another form would show.
  EXPECT_EQ(ReadBytes(emu::RasStorePath(true)), before);
}

TEST_F(RasListService, ChangesOutliveTheStationsProcesses) {
  ASSERT_EQ(Update(0, {0x00010001, 0x00020001}), 0);
  station_.Reconfigure([](const std::string& t) { return t; });
  ASSERT_EQ(Query(true), 0);
  for (const Seen& s : Traverse(Result(true), true)) {
    if (s.id == 0x00010001 || s.id == 0x00020001) {
      EXPECT_EQ(s.state, 0) << s.id;
    }
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(station_.dir() + "/lists"))
    left.push_back(e.path().filename());
  // A directory is read in no set order, so the names are sorted before they are compared. The
  // lock file is expected to stay.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"items.txt", "lock", "states.txt"}))
      << "no temporary file left";
}

// Processes and threads switching their own items at the same time lose none of the
// changes: each read, change and replacement of the list happens under the lock.
TEST_F(RasListService, ConcurrentUpdatesLoseNothing) {
  constexpr u32 kWriters = 6, kRounds = 15;
  std::string text = "state-list\ngroup G\n";
  // Twelve items, all off: 1 to 6 belong to the processes, 7 to 12 to the threads. No two writers
  // touch the same item, so any wrong final state comes from one writer overwriting another's
  // change.
  for (u32 k = 0; k < 2 * kWriters; ++k) text += "item " + std::to_string(k + 1) + " 0 W\n";
  WriteStore(true, text);
  // Writer k switches item k+1 on and off, ending on.
  const auto writer = [](u32 k) {
    Tiled block(38), ids(4);
    PutU32(ids.p, k + 1);
    bool ok = true;
    // 2 × 15 + 1 = 31 rounds, on in the even ones and off in the odd ones; round 30 is the last,
    // so the item ends on.
    for (u32 round = 0; round < 2 * kRounds + 1; ++round) {
      std::memset(block.p, 0, 38);
      PutU16(block.p, 0x48);
      block.p[8] = round % 2 == 0 ? 1 : 0;
      PutU16(block.p + 10, 1);
      PutU32(block.p + 12, ids.far());
      // After a failed call the rest are skipped, and the writer reports failure.
      ok = ok && PUXRASTI(block.far()) == 0;
    }
    return ok;
  };
  std::vector<pid_t> children;
  for (u32 k = 0; k < kWriters; ++k) {
    // The processes are forked before this test starts its threads: a child gets only the thread
    // that forked, and a lock held by another one would stay locked in it.
    const pid_t pid = ::fork();
    // _exit leaves without destructors or exit handlers, so a child does not remove the station
    // the others still use.
    if (pid == 0) _exit(writer(k) ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  // Chars and not bools: a vector of bool packs its elements into shared bytes, and threads
  // setting neighbours would race.
  std::vector<char> ok(kWriters, 0);
  for (u32 k = 0; k < kWriters; ++k)
    threads.emplace_back([&, k] { ok[k] = writer(kWriters + k) ? 1 : 0; });
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (char c : ok) EXPECT_TRUE(c);
  const emu::RasList after = Store(true);
  for (const emu::RasItem& i : after.groups[0].items) EXPECT_EQ(i.state, 1) << i.id;
}

TEST_F(RasListService, SavesWriteTheListWhereThePathSays) {
  ASSERT_EQ(Save(true, "C:\\RAS\\STATES.LST", false), 0);
  ASSERT_EQ(Save(false, "\\RAS\\ITEMS.LST", false), 0) << "rooted on the current drive";
  for (const bool states : {true, false}) {
    const std::string saved =
        ReadBytes(station_.Host(states ? "RAS\\STATES.LST" : "RAS\\ITEMS.LST"));
    emu::RasList list;
    emu::RasParseError err;
    ASSERT_TRUE(emu::ParseRasList(saved, &list, &err)) << saved;
    // Both sides are formatted again with no head lines, so only the lists are compared and not
    // their comments.
    EXPECT_EQ(emu::FormatRasList(list, {}), emu::FormatRasList(Store(states), {})) << states;
    EXPECT_NE(saved.find("\r\n"), std::string::npos);
  }
  // Changes the stored list first; otherwise a save that wrongly replaced the file would leave the
  // same content and go unnoticed.
  WriteStore(true, "state-list\ngroup NEW\n");
  // The same file in lower case: names on the station's drives match whatever their case.
  EXPECT_EQ(Save(true, "c:\\ras\\states.lst", false), emu::kRasFileExists);
  EXPECT_EQ(Save(false, "C:\\RAS\\ITEMS.LST", false), emu::kRasFileExists);
  EXPECT_EQ(ReadBytes(station_.Host("RAS\\STATES.LST")).find("NEW"), std::string::npos)
      << "left as it was";
  EXPECT_EQ(Save(true, "c:\\ras\\states.lst", true), 0);
  EXPECT_NE(ReadBytes(station_.Host("RAS\\STATES.LST")).find("group NEW"), std::string::npos)
      << "replaced";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(station_.Host("RAS")))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // The overwriting save used lower case, yet the old names are all there is, so it replaced the
  // file and made no second one beside it.
  EXPECT_EQ(names, (std::vector<std::string>{"ITEMS.LST", "STATES.LST"}))
      << "no temporary file left";
}

TEST_F(RasListService, SavesOutsideTheDrivesOrIntoNothingAreRefused) {
  struct Case {
    const char* path;
    u32 detail;
  };
  const Case cases[] = {
      {"C:\\NOFOLDER\\X.LST", 3},  // path not found
      {"Q:\\X.LST", 15},           // no such drive
      {"C:\\RAS", 5},              // a folder
      {"", 123},                   // no name
      {"C:\\RAS\\A*.LST", 123},    // a wildcard
  };
  for (const Case& c : cases) {
    for (const bool states : {true, false}) {
      // Asks to overwrite, so no refusal here can come from a file that already exists.
      EXPECT_EQ(Save(states, c.path, true), emu::kRasRefused) << c.path;
      EXPECT_EQ(Detail(), c.detail) << c.path;
    }
  }
}

TEST_F(RasListService, ABadStoreIsReportedWithItsLine) {
  WriteStore(true, "state-list\ngroup G\nitem one 1 A\n");
  EXPECT_EQ(Query(true), emu::kRasStoreFailed);
  EXPECT_EQ(Detail(), emu::kRasBadStoreLine + 3);
  EXPECT_EQ(Update(1, {1}), emu::kRasStoreFailed);
  EXPECT_EQ(Save(true, "C:\\RAS\\X.LST", true), emu::kRasStoreFailed);
  EXPECT_FALSE(fs::exists(station_.Host("RAS\\X.LST")));
  WriteStore(false, "state-list\n");
  EXPECT_EQ(Query(false), emu::kRasStoreFailed);
  // The file parses but is a state list where an item list belongs, so there is no line to name
  // and the detail is the base value alone.
  EXPECT_EQ(Detail(), emu::kRasBadStoreLine) << "the other list";
  fs::remove(emu::RasStorePath(false));
  ASSERT_EQ(Query(false), 0) << "a missing list is empty";
  EXPECT_EQ(GetU16(Result(false) + 10), 0);
}

// The service keeps the list it parsed last; however the file changes after that, in place
// at the same size or by another file put in its place, a query answers from the file as it
// is now.
TEST_F(RasListService, AQueryAnswersFromTheListFileAsItIsNow) {
  const std::string path = emu::RasStorePath(true);
  struct Change {
    const char* how;
    std::function<bool(const std::string&)> write;
  };
  // Writing in place keeps the same file and, as the state is always one digit, the same size;
  // renaming puts a different file under the path. A check by size alone would miss both.
  const Change changes[] = {
      {"rewritten in place", [&](const std::string& text) { return WriteBytes(path, text); }},
      {"replaced",
       [&](const std::string& text) {
         std::error_code ec;
         // The comma runs the rename first and then yields whether it went without an error.
         return WriteBytes(path + ".new", text) && (fs::rename(path + ".new", path, ec), !ec);
       }},
  };
  u16 state = 0;
  for (const Change& c : changes) {
    for (int round = 0; round < 2; ++round) {
      // The state goes 1, 0, 1, 0 over both kinds of change, so each file differs from the one
      // before and an answer from the list kept earlier would show the wrong state.
      state ^= 1;
      ASSERT_TRUE(c.write("state-list\ngroup G\nitem 0x00000001 " + std::to_string(state) + " A\n"))
          << c.how;
      ASSERT_EQ(Query(true), 0) << c.how;
      const std::vector<Seen> seen = Traverse(Result(true), true);
      ASSERT_EQ(seen.size(), 1U) << c.how;
      EXPECT_EQ(seen[0].state, state) << c.how << ", round " << round;
    }
  }
}

class RasListAnswers : public RasListService {
 protected:
  // Each table sets the answer to one request code. nth picks a single call of that code,
  // every_after extends it to those that follow, and without nth the first call already gets it.
  RasListAnswers()
      : RasListService(
            "[[raslists.answers]]\nrequest = 0x4A\nrc = 0x22F0\ndetail = 77\nnth = 2\n"
            "[[raslists.answers]]\nrequest = 0x48\nresult = 0x1234\ndetail = 5\n"
            "[[raslists.answers]]\nrequest = 0x4C\nrc = 0x3000\nnth = 2\nevery_after = true\n"
            "[[raslists.answers]]\nrequest = 0x49\nrc = 0x04F0\ndetail = 0xFFFFFFFF\n") {}
};

TEST_F(RasListAnswers, TheConfigurationSetsAnyAnswer) {
  EXPECT_EQ(Query(true), 0) << "the first query is answered for real";
  // Queries of either list use the same code and are counted together, so this one is the second.
  // The third is answered for real again, as that table has no every_after.
  EXPECT_EQ(Query(false), 0x22F0) << "the second one fails";
  EXPECT_EQ(Detail(), 77U);
  EXPECT_EQ(Query(true), 0);
  ASSERT_EQ(Update(0, {0x00010001}), 0) << "rc 0 carries the update out";
  // The configured result replaces the count the service would have put there, while the change
  // itself still reaches the file.
  EXPECT_EQ(UpdateResult(), 0x1234);
  EXPECT_EQ(Detail(), 5U);
  EXPECT_EQ(Store(true).groups[0].items[0].state, 0);
  EXPECT_EQ(Save(true, "C:\\RAS\\A.LST", false), 0);
  // B.LST does not exist, so this answer comes from the configuration and not from a look at the
  // drive.
  EXPECT_EQ(Save(true, "C:\\RAS\\B.LST", false), emu::kRasFileExists);
  EXPECT_EQ(Save(true, "C:\\RAS\\C.LST", false), emu::kRasFileExists);
  EXPECT_FALSE(fs::exists(station_.Host("RAS\\B.LST"))) << "a forced failure does nothing";
  EXPECT_EQ(Save(false, "C:\\RAS\\I.LST", false), 0x04F0);
  EXPECT_EQ(Detail(), 0xFFFFFFFFU);
}

}  // namespace
