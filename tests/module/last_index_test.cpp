/*
 * Holds the byte search and the byte classifier against Shift-JIS text, where the second byte of a
 * character can equal a backslash. One helper turns UTF-8 into Shift-JIS, another has iconv cut
 * the result into characters, and the expected index is worked out from those cuts. The tests set
 * the emulated code page first and load the lead-byte table after it, since the table follows the
 * code page only when it is loaded.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "emu/os/country.h"
#include "rassrd/settings/dbcs_kit.h"
#include "rassrd/settings/last_index.h"

namespace {

std::string ToShiftJis(const std::string& utf8) {
  iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = utf8;
  // Room to spare: no character grows beyond twice its UTF-8 length here, and the surplus is cut
  // off below.
  std::string out(in.size() * 2 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size();
  std::size_t ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << utf8;
  iconv_close(cd);
  // iconv counts ol down by what it wrote, so size minus ol is the converted length.
  out.resize(out.size() - ol);
  return out;
}

// Where each character of a Shift-JIS string starts, and whether it is one byte, as iconv
// decodes it: an independent classification to hold the kit against.
std::vector<std::pair<std::size_t, bool>> Characters(const std::string& sjis) {
  std::vector<std::pair<std::size_t, bool>> chars;
  iconv_t cd = iconv_open("UTF-32LE", "SHIFT_JIS");
  std::size_t i = 0;
  while (i < sjis.size()) {
    std::size_t n = 1;
    for (; n <= 2; ++n) {
      std::string piece = sjis.substr(i, n);
      char out[16];
      char* ip = piece.data();
      char* op = out;
      std::size_t il = n;
      std::size_t ol = sizeof out;
      // Null buffers put the descriptor back in its initial state, so a failed one-byte try leaves
      // nothing behind for the two-byte try.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // A lone lead byte is incomplete input and fails, so n goes on to 2. The bytes 41 95 5C 42
      // give (0, true), (1, false), (3, true).
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1)) break;
    }
    chars.emplace_back(i, n == 1);
    i += n;
  }
  iconv_close(cd);
  return chars;
}

i32 Expected(const std::string& sjis, char byte) {
  i32 last = -1;
  for (const auto& [at, single] : Characters(sjis)) {
    // A trail byte equal to the wanted byte belongs to a two-byte character and must not count.
    if (single && sjis[at] == byte) last = static_cast<i32>(at);
  }
  return last;
}

TEST(LastIndexOfByte, FindsTheLastSingleByteOccurrence) {
  emu::CountryConfigure(437);
  LoadLeadByteTable();
  EXPECT_EQ(LastIndexOfByte("C:\\RAS\\AUDIT", '\\'), 6);
  EXPECT_EQ(LastIndexOfByte("C:\\RAS\\AUDIT", ':'), 1);
  EXPECT_EQ(LastIndexOfByte("C:\\RAS\\AUDIT", '.'), -1);
  EXPECT_EQ(LastIndexOfByte("", '\\'), -1);
  EXPECT_EQ(LastIndexOfByte("\\", '\\'), 0);
}

TEST(LastIndexOfByte, AgreesWithIconvOnShiftJisStrings) {
  emu::CountryConfigure(932);
  ASSERT_TRUE(LoadLeadByteTable());
  // 表 and ソ end in 0x5C; 能 ends in 0x5C too; the half-width katakana are single bytes.
  const std::vector<std::string> texts = {
      "C:\\表",     "C:\\表\\ソ",     "表示\\ログ", "ﾃｽﾄ\\表",        "A表B\\C能",
      "\\\\表\\\\", "能力.ソフト.表", "ソ:表",      "C:\\RAS\\AUDIT", "表",
  };
  for (const std::string& utf8 : texts) {
    const std::string sjis = ToShiftJis(utf8);
    for (char byte : {'\\', ':', '.'}) {
      EXPECT_EQ(LastIndexOfByte(sjis.c_str(), static_cast<u8>(byte)), Expected(sjis, byte))
          << utf8 << " byte " << byte;
    }
  }
  emu::CountryConfigure(437);
}

TEST(ClassifyByteAt, TellsLeadTrailAndSingleBytes) {
  emu::CountryConfigure(932);
  LoadLeadByteTable();
  // The literal is in two parts because B is a hex digit and would otherwise be read into the
  // escape before it.
  const std::string s =
      "A\x95\x5C"
      "B";
  EXPECT_EQ(ClassifyByteAt(s.c_str(), 0), kSingleByte);
  EXPECT_EQ(ClassifyByteAt(s.c_str(), 1), kLeadByte);
  EXPECT_EQ(ClassifyByteAt(s.c_str(), 2), kTrailByte);
  EXPECT_EQ(ClassifyByteAt(s.c_str(), 3), kSingleByte);
  emu::CountryConfigure(437);
  EXPECT_FALSE(LoadLeadByteTable()) << "a single-byte code page has no ranges";
  EXPECT_EQ(ClassifyByteAt(s.c_str(), 2), kSingleByte);
  EXPECT_EQ(ClassifyByteAt(s.c_str(), 1), kSingleByte) << "the table follows the code page";
  emu::CountryConfigure(932);
  EXPECT_TRUE(LoadLeadByteTable());
  EXPECT_EQ(ClassifyByteAt(s.c_str(), 1), kLeadByte) << "and back";
  emu::CountryConfigure(437);
}

}  // namespace
