// Queries of the state list and the item list: the request block the service gets, the
// traversal of the grouped result it returns, the flattened entries, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "tests/doubles/ras_list_doubles.h"
#include "tests/module/module_fixture.h"

namespace {

using test::Bytes;

// Size of the query buffer, 60 times 1024 bytes. It is announced in the request block and is the
// limit the traversal is checked against.
constexpr u32 kBuffer = 61440;
// As a length or count this reads as 0xEEEE, so a field taken from a wrong place distorts the
// result visibly.
constexpr char kFiller = '\xEE';

// One item of a result: length at 0, text at 2 to 25, four bytes that are not interpreted,
// identifier at 30 and state at 34. That makes 36 bytes, the default length; a greater length
// leaves a gap behind the fields.
struct TItem {
  std::string text;  // the raw 24-byte field (shorter: zero-filled)
  u32 id;
  u16 state = 0;
  u16 length = 36;
};

// One group of a result. The default header of 46 bytes ends with the name at 34 and the item
// count at 44; a longer header moves the first item back.
struct TGroup {
  std::string name;  // the raw 10-byte field (shorter: zero-filled)
  std::vector<TItem> items;
  u16 header = 46;
};

// Writes a word and lengthens the string when needed, filling new bytes with kFiller so that
// skipped fields remain recognisable.
void Put16(std::string& s, std::size_t at, u32 v) {
  if (s.size() < at + 2) s.resize(at + 2, kFiller);
  PutU16At(&s, at, static_cast<u16>(v));
}

// Stores the low word first; each half lengthens the string for itself.
void Put32(std::string& s, std::size_t at, u32 v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}

// Writes a field of fixed size: longer text is cut without a terminating zero, shorter text is
// filled up with zeros. Zeros inside the text are kept, which the cases with bytes behind a zero
// rely on.
void PutField(std::string& s, std::size_t at, const std::string& text, std::size_t size) {
  if (s.size() < at + size) s.resize(at + size, kFiller);
  std::string field = text.substr(0, size);
  field.resize(size, '\0');
  s.replace(at, size, field);
}

// A result laid out as the traversal reads it: each group's successor at its start plus its
// header length plus its item count times the length of its last item. Every byte no field
// covers (the gaps behind shorter items among them) holds kFiller, so a traversal that looked
// anywhere else would read garbage.
std::string Result(bool states, std::array<u16, 3> words, const std::vector<TGroup>& groups) {
  // The state list's header has three words at 6, 8 and 10 and the group count at 16; the item
  // list's has only the count, at 10.
  std::string r(states ? 18 : 12, kFiller);
  if (states) {
    for (std::size_t i = 0; i < 3; ++i) Put16(r, 6 + 2 * i, words[i]);
    Put16(r, 16, static_cast<u32>(groups.size()));
  } else {
    Put16(r, 10, static_cast<u32>(groups.size()));
  }
  std::size_t at = r.size();
  for (const TGroup& g : groups) {
    Put16(r, at, g.header);
    PutField(r, at + 34, g.name, 10);
    Put16(r, at + 44, static_cast<u32>(g.items.size()));
    std::size_t item = at + g.header;
    for (const TItem& i : g.items) {
      Put16(r, item, i.length);
      PutField(r, item + 2, i.text, 24);
      Put32(r, item + 30, i.id);
      Put16(r, item + 34, i.state);
      // An item longer than its fields is filled up to its full length, so that the next one
      // starts where this length says.
      if (r.size() < item + i.length) r.resize(item + i.length, kFiller);
      item += i.length;
    }
    // The successor is placed by the last item's length alone. Lengths 36, 50 and 120 take 206
    // bytes, but the next group lies 3 * 120 = 360 bytes behind the header. A last item shorter
    // than the average would put the next group on top of earlier items, so test data should end
    // with the longest.
    const std::size_t last = g.items.empty() ? 0 : g.items.back().length;
    at += g.header + g.items.size() * last;
    if (r.size() < at) r.resize(at, kFiller);
  }
  return r;
}

// The entry the response must hold: name in ten columns, ": ", the text field, a zero, byte
// 37 untouched (0), the identifier and, in the state list, the state.
Bytes Entry(bool states, const std::string& columns, const std::string& text, u32 id, u16 state) {
  // All bytes start as zero, which supplies the zero at 36 and the untouched byte 37. The columns
  // argument must hold at least ten characters, already padded with spaces.
  Bytes e(states ? 44 : 42, 0);
  std::memcpy(e.data(), columns.data(), 10);
  e[10] = ':';
  e[11] = ' ';
  std::string field = text.substr(0, 24);
  field.resize(24, '\0');
  std::memcpy(e.data() + 12, field.data(), 24);
  test::Put32(e, 38, id);
  if (states) test::Put16(e, 42, state);
  return e;
}

// What sets the two lists apart, so that one test body serves both: selector is the byte set to 1
// in the service's request block, first the offset of the first entry in the response, size the
// length of an entry, and count_at the place of the entry count.
struct Variant {
  const char* what;
  bool states;
  u16 function;
  u32 selector;
  u16 failed_length;
  u32 first;
  u32 size;
  u32 count_at;
};

// A failed response is as long as one with a single entry: 22 + 44 = 66 here, and 12 + 42 = 54 for
// the item list.
constexpr Variant kStates = {"state list", true, 5, 40, 66, 22, 44, 20};
constexpr Variant kItems = {"item list", false, 6, 42, 54, 12, 42, 10};
constexpr Variant kVariants[] = {kStates, kItems};

class ListQueryTest : public test::ModuleTest {
 protected:
  // The list service's double has its own state, which the base fixture does not reset.
  ListQueryTest() { doubles::ResetRasList(); }

  // Places the result at offset at in the query buffer and sends a type 5 request with correlation
  // word 0x1357. The double must be prepared before the call, because the request is answered
  // within it.
  test::Reply Query(const Variant& v, const std::string& result, u32 at = 0) {
    doubles::RasState().result = result;
    doubles::RasState().result_at = at;
    return test::Direct(test::Message(5, v.function, {}, 0x1357));
  }

  // Cuts out entry k without a range check, so tests compare the count or length first. Entry 2 of
  // the state list covers bytes 110 to 153.
  static Bytes EntryAt(const Variant& v, const test::Reply& r, u32 k) {
    const auto start = r.bytes.begin() + v.first + k * v.size;
    return Bytes(start, start + v.size);
  }
};

TEST_F(ListQueryTest, OneCallWithTheBlockAsTheServiceExpectsIt) {
  for (const Variant& v : kVariants) {
    // Both lists share one double, so it is reset for each; otherwise the second pass would count
    // two calls.
    doubles::ResetRasList();
    const test::Reply r = Query(v, Result(v.states, {1, 2, 3}, {}));
    ASSERT_TRUE(r.answered) << v.what;
    const auto calls = doubles::RasCalls();
    ASSERT_EQ(calls.size(), 1U) << v.what;
    const std::string& b = calls[0].block;
    // Starting from zeros makes the comparison cover the whole block: a byte set anywhere else
    // fails too.
    Bytes expected(72, 0);
    test::Put16(expected, 0, 0x4A);
    test::Put32(expected, 8, kBuffer);
    // The address is taken from the recorded call, so this checks only its place in the block;
    // that it is not null is checked separately.
    test::Put32(expected, 12, calls[0].buffer);
    // Bytes 24 to 33 must be ten blanks rather than zeros.
    std::fill(expected.begin() + 24, expected.begin() + 34, ' ');
    expected[v.selector] = 1;
    EXPECT_EQ(Bytes(b.begin(), b.end()), expected) << v.what;
    EXPECT_NE(calls[0].buffer, 0U) << v.what;
    EXPECT_TRUE(calls[0].buffer_zero) << v.what << ": the buffer is zero-filled before the call";
    EXPECT_TRUE(doubles::Log().empty()) << v.what;
  }
}

TEST_F(ListQueryTest, GroupsAndItemsBecomeEntriesInTheirOrder) {
  const std::vector<TGroup> groups = {
      {"PRINTERS", {{"PRT01 RECEIPT", 0x101, 1}, {"PRT02 JOURNAL", 0x102, 0}}},
      {"UNITS", {{"UNIT 01", 0x201, 0xFFFF}}},
  };
  for (const Variant& v : kVariants) {
    doubles::ResetRasList();
    // Three different words reveal a swap when they are copied from 6, 8 and 10 of the result to
    // 14, 16 and 18 of the response.
    const test::Reply r = Query(v, Result(v.states, {0x1111, 0x2222, 0x3333}, groups));
    ASSERT_TRUE(r.answered) << v.what;
    EXPECT_TRUE(r.beyond_untouched) << v.what;
    EXPECT_EQ(r.bytes[0], 5) << v.what;
    EXPECT_EQ(r.bytes[1], 2) << v.what;
    EXPECT_EQ(test::Get16(r.bytes, 2), 0x1357) << v.what;
    EXPECT_EQ(test::Get16(r.bytes, 4), 0) << v.what;
    EXPECT_EQ(test::Get16(r.bytes, 6), v.function) << v.what;
    // Three entries make 22 + 3 * 44 = 154 bytes for the state list and 12 + 3 * 42 = 138 for the
    // item list.
    ASSERT_EQ(test::Get16(r.bytes, 8), v.first + 3 * v.size) << v.what;
    EXPECT_EQ(test::Get16(r.bytes, v.count_at), 3) << v.what;
    if (v.states) {
      EXPECT_EQ(test::Get16(r.bytes, 14), 0x1111);
      EXPECT_EQ(test::Get16(r.bytes, 16), 0x2222);
      EXPECT_EQ(test::Get16(r.bytes, 18), 0x3333);
      EXPECT_EQ(test::Get32(r.bytes, 10), 0U) << "bytes 10 to 13 are not written";
    }
    EXPECT_EQ(EntryAt(v, r, 0), Entry(v.states, "PRINTERS  ", "PRT01 RECEIPT", 0x101, 1)) << v.what;
    EXPECT_EQ(EntryAt(v, r, 1), Entry(v.states, "PRINTERS  ", "PRT02 JOURNAL", 0x102, 0)) << v.what;
    // The second group's name must replace the first's, and a state of 0xFFFF must arrive
    // unchanged.
    EXPECT_EQ(EntryAt(v, r, 2), Entry(v.states, "UNITS     ", "UNIT 01", 0x201, 0xFFFF)) << v.what;
  }
}

TEST_F(ListQueryTest, NoGroupsGiveNoEntriesAndTheListWordsStillCopied) {
  for (const Variant& v : kVariants) {
    doubles::ResetRasList();
    const test::Reply r = Query(v, Result(v.states, {7, 8, 9}, {}));
    // Without entries the response is just its header, not the longer form used for failures.
    ASSERT_EQ(r.bytes.size(), v.first) << v.what << ": length 22 or 12";
    EXPECT_EQ(test::Get16(r.bytes, 8), v.first) << v.what;
    EXPECT_EQ(test::Get16(r.bytes, v.count_at), 0) << v.what;
    if (v.states) {
      EXPECT_EQ(test::Get16(r.bytes, 14), 7);
      EXPECT_EQ(test::Get16(r.bytes, 16), 8);
      EXPECT_EQ(test::Get16(r.bytes, 18), 9);
    }
  }
}

// One group per case, then a group "NEXT" whose place shows where the traversal looked for
// the successor.
TEST_F(ListQueryTest, EntriesAreBuiltFieldByField) {
  struct Case {
    const char* what;
    TGroup group;
    // A function rather than a list, because an entry's length depends on the list; lambdas
    // without captures convert to this pointer.
    std::vector<Bytes> (*expected)(bool states);
  };
  // Its entry must come last in every case, which proves that the traversal went on from the right
  // place.
  const TGroup next = {"NEXT", {{"AFTER", 0x999, 5}}};
  const std::vector<Case> cases = {
      {"a name of two characters gets eight spaces",
       {"AB", {{"T", 1, 1}}},
       [](bool s) { return std::vector<Bytes>{Entry(s, "AB        ", "T", 1, 1)}; }},
      {"a name of exactly ten characters gets none",
       {"ABCDEFGHIJ", {{"T", 2, 1}}},
       [](bool s) { return std::vector<Bytes>{Entry(s, "ABCDEFGHIJ", "T", 2, 1)}; }},
      {"what follows a name's zero becomes spaces",
       {std::string("AB\0XYZ", 6), {{"T", 3, 1}}},
       [](bool s) { return std::vector<Bytes>{Entry(s, "AB        ", "T", 3, 1)}; }},
      {"a short text is copied with its zero and what follows it",
       {"G", {{std::string("PRT01\0junk-behind", 17), 4, 1}}},
       [](bool s) {
         // The length 17 is given explicitly, since the literal would otherwise end at its
         // embedded zero. Unlike a name, a text keeps the bytes behind that zero.
         return std::vector<Bytes>{
             Entry(s, "G         ", std::string("PRT01\0junk-behind", 17), 4, 1)};
       }},
      {"a text of 24 characters still ends with a zero at 36",
       {"G", {{"ABCDEFGHIJKLMNOPQRSTUVWX", 5, 1}}},
       [](bool s) {
         // The text fills the whole field, so the zero at 36 lies outside the field and must come
         // from the response itself.
         return std::vector<Bytes>{Entry(s, "G         ", "ABCDEFGHIJKLMNOPQRSTUVWX", 5, 1)};
       }},
      {"a group without items adds nothing; the next begins right after its header",
       {"EMPTY", {}, 60},
       [](bool) { return std::vector<Bytes>{}; }},
      {"items of different lengths are found by their own lengths, the next group by the "
       "last item's length times the count",
       {"MIXED", {{"SHORT", 6, 1, 36}, {"MIDDLE", 7, 0, 50}, {"LONG", 8, 2, 120}}},
       [](bool s) {
         // The items start at 46, 82 and 132 from the group's start, each found by the length of
         // the one before; the next group starts at 46 + 3 * 120 = 406.
         return std::vector<Bytes>{Entry(s, "MIXED     ", "SHORT", 6, 1),
                                   Entry(s, "MIXED     ", "MIDDLE", 7, 0),
                                   Entry(s, "MIXED     ", "LONG", 8, 2)};
       }},
  };
  for (const Variant& v : kVariants) {
    for (const Case& c : cases) {
      doubles::ResetRasList();
      const test::Reply r = Query(v, Result(v.states, {0, 0, 0}, {c.group, next}));
      std::vector<Bytes> expected = c.expected(v.states);
      expected.push_back(Entry(v.states, "NEXT      ", "AFTER", 0x999, 5));
      // The count is asserted first, so the loop below reads only entries that are there.
      ASSERT_EQ(test::Get16(r.bytes, v.count_at), expected.size()) << v.what << ": " << c.what;
      for (u32 k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(EntryAt(v, r, k), expected[k]) << v.what << ": " << c.what << ", entry " << k;
      }
    }
  }
}

// The mixed group above, with a decoy group where its items really end: the traversal must
// not take it for the successor.
TEST_F(ListQueryTest, TheNextGroupIsNotWhereTheItemsEnd) {
  // The items end at 46 + 36 + 200 = 282, but the successor belongs at 46 + 2 * 200 = 446.
  const TGroup mixed = {"MIXED", {{"A", 1, 1, 36}, {"B", 2, 1, 200}}};
  for (const Variant& v : kVariants) {
    doubles::ResetRasList();
    std::string result = Result(v.states, {0, 0, 0}, {mixed, {"REAL", {{"R", 3, 1}}}});
    const std::size_t first = v.states ? 18 : 12;
    // The result header is cut off, leaving the bare group of 46 + 36 = 82 bytes.
    const std::string decoy = Result(v.states, {0, 0, 0}, {{"DECOY", {{"D", 4, 1}}}}).substr(first);
    // The decoy covers bytes 282 to 363 of the first group's span, inside the gap before 446. It
    // replaces as many bytes as it has, so the real group does not move.
    result.replace(first + 46 + 36 + 200, decoy.size(), decoy);
    const test::Reply r = Query(v, result);
    ASSERT_EQ(test::Get16(r.bytes, v.count_at), 3) << v.what;
    // The count would be 3 with the decoy as well; only the entry's content tells which group was
    // followed.
    EXPECT_EQ(EntryAt(v, r, 2), Entry(v.states, "REAL      ", "R", 3, 1)) << v.what;
  }
}

TEST_F(ListQueryTest, FullResponsesFitAndLongerResultsStopThere) {
  for (const Variant& v : kVariants) {
    // Both capacities end at the same response length: 22 + 709 * 44 and 12 + 743 * 42 are each
    // 31218 bytes.
    const u32 capacity = v.states ? 709 : 743;
    // The first run fills the response exactly; the second offers 90 items more, which must be
    // dropped without an error or a write beyond the end.
    for (const u32 items : {capacity, capacity + 90}) {
      doubles::ResetRasList();
      std::vector<TGroup> groups(2);
      groups[0].name = "FIRST";
      groups[1].name = "SECOND";
      // The first 500 items go into the first group, so the limit is reached inside the second and
      // must hold across groups.
      for (u32 k = 0; k < items; ++k) groups[k < 500 ? 0 : 1].items.push_back({"ITEM", k, 1});
      const test::Reply r = Query(v, Result(v.states, {0, 0, 0}, groups));
      ASSERT_TRUE(r.answered) << v.what;
      EXPECT_TRUE(r.beyond_untouched) << v.what;
      EXPECT_EQ(r.bytes.size(), v.first + capacity * v.size) << v.what << ", " << items << " items";
      EXPECT_EQ(test::Get16(r.bytes, v.count_at), capacity) << v.what;
      // The identifier equals the item's index, so the last entry shows that none was skipped or
      // repeated.
      EXPECT_EQ(EntryAt(v, r, capacity - 1), Entry(v.states, "SECOND    ", "ITEM", capacity - 1, 1))
          << v.what;
    }
  }
}

// Results the service should not give: every read stays inside the query buffer, and what
// lies partly outside it ends the traversal there.
TEST_F(ListQueryTest, TheTraversalNeverLeavesTheBuffer) {
  struct Case {
    const char* what;
    u32 at;              // where the result goes in the buffer
    std::string result;  // built per list below
    u16 entries;
    bool words;  // the list words are copied
  };
  for (const Variant& v : kVariants) {
    const u32 first = v.states ? 18 : 12;
    // How much of an item must lie inside the buffer: up to the end of the state at 36, or of the
    // identifier at 34 where no state is read.
    const u32 item_read = v.states ? 36 : 34;
    // A group whose one long item puts its successor 20 bytes before the buffer's end.
    const auto to_end = static_cast<u16>(kBuffer - 20 - first - 46);
    // The second group starts at first + 46 + to_end, which is 61420. Its header needs 46 bytes
    // and only 20 are left, so only the first group's item counts.
    std::string far_next =
        Result(v.states, {4, 5, 6}, {{"G", {{"T", 1, 1, to_end}}}, {"H", {{"U", 2, 1}}}});
    // Cuts off the part of the second group that would lie beyond the buffer.
    far_next.resize(kBuffer);
    // A group whose first item starts just too near the end, and one where it just fits.
    std::string item_out = Result(v.states, {4, 5, 6}, {{"G", {{"T", 1, 1}}}});
    // Changes only the header length, which moves the first item. In the state list it then starts
    // 35 bytes before the end and needs 36.
    Put16(item_out, first, kBuffer - (item_read - 1) - first);
    std::string item_fits = item_out;
    // One byte less of header, and the same item ends exactly with the buffer and has to be read.
    Put16(item_fits, first, kBuffer - item_read - first);
    // Items of length 100 claimed 0xFFFF times: those wholly inside are read.
    std::string many = Result(v.states, {4, 5, 6}, {{"G", {}}});
    // The group is built empty and its count overwritten, so the items can be laid out by hand.
    Put16(many, first + 44, 0xFFFF);
    // Writes just those items whose fields lie wholly inside, each with its index as identifier.
    for (u32 k = 0; first + 46 + 100 * k + item_read <= kBuffer; ++k) {
      Put16(many, first + 46 + 100 * k, 100);
      Put32(many, first + 46 + 100 * k + 30, k);
    }
    // For both lists this gives 613 + 1 = 614, which is below the response's capacity, so the end
    // of the buffer is what stops the traversal.
    const u16 many_inside = static_cast<u16>((kBuffer - item_read - first - 46) / 100 + 1);
    const std::vector<Case> cases = {
        {"the result's header reaches past the end", kBuffer - first + 1,
         Result(v.states, {4, 5, 6}, {}).substr(0, first - 1), 0, false},
        {"the result's header just fits", kBuffer - first, Result(v.states, {4, 5, 6}, {}), 0,
         true},
        {"a group header reaches past the end", 0, far_next, 1, true},
        {"an item reaches past the end", 0, item_out, 0, true},
        {"an item ends with the buffer", 0, item_fits, 1, true},
        {"items claimed beyond the end", 0, many, many_inside, true},
    };
    for (const Case& c : cases) {
      doubles::ResetRasList();
      // Guards the test data itself: a result reaching beyond the buffer would prove nothing about
      // the traversal.
      ASSERT_LE(c.at + c.result.size(), kBuffer) << c.what;
      const test::Reply r = Query(v, c.result, c.at);
      ASSERT_TRUE(r.answered) << v.what << ": " << c.what;
      EXPECT_EQ(test::Get16(r.bytes, 4), 0) << v.what << ": " << c.what;
      EXPECT_EQ(test::Get16(r.bytes, v.count_at), c.entries) << v.what << ": " << c.what;
      EXPECT_EQ(r.bytes.size(), v.first + c.entries * v.size) << v.what << ": " << c.what;
      if (v.states) {
        // The first list word is 4 when the header could be read; otherwise the place keeps its
        // zero.
        EXPECT_EQ(test::Get16(r.bytes, 14), c.words ? 4 : 0) << c.what;
      }
    }
  }
}

TEST_F(ListQueryTest, AResultOutsideTheBufferIsNotRead) {
  void* elsewhere = TiledStatic(64);
  // Reading this block would bring 0x1111 into the list words, so the zero checked below shows
  // that it was left alone.
  std::memset(elsewhere, 0x11, 64);
  for (const Variant& v : kVariants) {
    // A null pointer and a valid address outside the query buffer are treated alike: an answer
    // without entries.
    for (const FarPtr far : {FarPtr{0}, FlatToFar(elsewhere)}) {
      doubles::ResetRasList();
      doubles::RasState().result_far = far;
      const test::Reply r = Query(v, Result(v.states, {4, 5, 6}, {{"G", {{"T", 1, 1}}}}));
      ASSERT_TRUE(r.answered) << v.what;
      EXPECT_EQ(r.bytes.size(), v.first) << v.what << ", result at " << far;
      if (v.states) {
        EXPECT_EQ(test::Get16(r.bytes, 14), 0);
      }
    }
  }
}

TEST_F(ListQueryTest, ServiceFailuresAreMappedAndLogged) {
  struct Case {
    u16 rc;
    u16 status;
  };
  // The codes are matched as a whole: 0x04F0 gives status 3, while its neighbour 0x04F1 falls to
  // the general status 1, as do 0x0001 and 0xFFFF.
  const Case cases[] = {{0x04F0, 3}, {0x12F0, 3}, {0x0200, 4}, {0x11F0, 5}, {0x3000, 6},
                        {0x3100, 7}, {0x22F0, 8}, {0x0001, 1}, {0x04F1, 1}, {0xFFFF, 1}};
  for (const Variant& v : kVariants) {
    for (const Case& c : cases) {
      // Clears the log for each case, since exactly one entry is expected.
      doubles::Reset();
      doubles::ResetRasList();
      doubles::RasState().rc = c.rc;
      // A detail that differs per case must turn up as the log entry's extra value.
      doubles::RasState().detail = 0xCAFE0000U + c.rc;
      // The result is well formed and holds an item, so the zeros expected behind the header show
      // that it is ignored once the service fails.
      const test::Reply r = Query(v, Result(v.states, {4, 5, 6}, {{"G", {{"T", 1, 1}}}}));
      ASSERT_TRUE(r.answered) << v.what << " " << c.rc;
      EXPECT_EQ(test::Get16(r.bytes, 4), c.status) << v.what << " " << c.rc;
      ASSERT_EQ(r.bytes.size(), v.failed_length) << v.what << " " << c.rc;
      EXPECT_TRUE(std::all_of(r.bytes.begin() + 10, r.bytes.end(), [](u8 b) { return b == 0; }))
          << v.what << " " << c.rc << ": nothing behind the header is written";
      const auto log = doubles::Log();
      ASSERT_EQ(log.size(), 1U) << v.what << " " << c.rc;
      EXPECT_EQ(log[0].kind, 2U);
      EXPECT_EQ(log[0].reason, 0x1DU);
      EXPECT_EQ(log[0].code, c.rc);
      EXPECT_EQ(log[0].extra, 0xCAFE0000U + c.rc);
      EXPECT_TRUE(log[0].data.empty());
    }
  }
}

TEST_F(ListQueryTest, FailedAllocations) {
  for (const Variant& v : kVariants) {
    doubles::Reset();
    doubles::ResetRasList();
    // The first allocation is the response, so without it there is nothing in which to report the
    // failure; it is only logged.
    doubles::S().alloc_fail_at = 1;
    EXPECT_FALSE(Query(v, "").answered) << v.what << ": no response without one";
    EXPECT_TRUE(doubles::RasCalls().empty());
    auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].reason, 2U);

    doubles::Reset();
    // The second allocation is the query buffer. The response exists by then and carries status 5,
    // and the service is not called.
    doubles::S().alloc_fail_at = 2;
    const test::Reply r = Query(v, "");
    ASSERT_TRUE(r.answered) << v.what;
    EXPECT_EQ(test::Get16(r.bytes, 4), 5) << v.what << ": no query buffer";
    EXPECT_EQ(r.bytes.size(), v.failed_length) << v.what;
    EXPECT_TRUE(doubles::RasCalls().empty());
    log = doubles::Log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].kind, 2U);
    EXPECT_EQ(log[0].reason, 2U);
    EXPECT_EQ(log[0].code, 0U);
  }
}

TEST_F(ListQueryTest, TypesTheHandlersDoNotListGetNoResponse) {
  struct Case {
    u8 type;
    u16 function;
  };
  // The type is the message's first byte. Both functions are tried with types on either side of
  // the 5 used in the other tests; for function 5 that includes the largest byte value.
  for (const Case c :
       {Case{2, 5}, Case{0, 5}, Case{4, 5}, Case{255, 5}, Case{6, 6}, Case{2, 6}, Case{0, 6}}) {
    EXPECT_FALSE(test::Direct(test::Message(c.type, c.function)).answered)
        << "function " << c.function << " type " << int(c.type);
  }
  // Refused types must not reach the service at all.
  EXPECT_TRUE(doubles::RasCalls().empty());
}

}  // namespace
