// The station's key file for TCP requesters and the [transport] keys that turn TCP on: what
// is read, what is refused, and that no message repeats a key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "emu/host/psk_keys.h"
#include "emu/host/transport_config.h"
#include "tests/support/temp_station.h"

namespace {

// 64 hex digits, so 32 bytes: the first pair gives 0x00 and the last 0x77, which the tests look
// for in the loaded key.
constexpr const char* kKey = "00112233445566778899aabbccddeeff8899aabbccddeeff0011223344556677";

class KeyFileTest : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of its statement, so the text is in the file before the
  // mode changes. The explicit chmod makes the mode exact whatever the umask is, and replaces the
  // one an earlier case left on the same path.
  std::string Write(const std::string& text, mode_t mode = 0600) {
    std::ofstream(path_) << text;
    chmod(path_.c_str(), mode);
    return path_;
  }

  const std::string dir_ = test::MakeTempDir("keys");
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  const std::string path_ = dir_ + "/transport.keys";
};

TEST_F(KeyFileTest, EveryLineGivesAnIdentityItsUidAndKey) {
  // One text holds the forms the reader must accept: a comment, an empty line, leading spaces,
  // capital digits and a CRLF ending. Beta's 32 digits make 16 bytes, the shortest key allowed.
  Write(std::string("# ops\n\n  alpha 1001 ") + kKey + "\nbeta 0 " + std::string(32, 'A') + "\r\n");
  emu::host::PskKeys keys;
  std::string err;
  ASSERT_TRUE(emu::host::LoadPskKeys(path_, geteuid(), &keys, &err)) << err;
  ASSERT_EQ(keys.entries.size(), 2u);
  const emu::host::PskEntry* alpha = keys.Find("alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->uid, 1001u);
  ASSERT_EQ(alpha->key.size(), 32u);
  EXPECT_EQ(alpha->key[0], 0x00);
  EXPECT_EQ(alpha->key[31], 0x77);
  EXPECT_EQ(keys.Find("beta")->key, std::vector<u8>(16, 0xAA));
  EXPECT_EQ(keys.Find("gamma"), nullptr);
}

TEST_F(KeyFileTest, BadFilesAreRefusedWithoutShowingAKey) {
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    const char* says;
  };
  const std::string k(kKey);
  // Each text has one thing wrong. Against the limits of 16 and 64 bytes, 30 digits make 15 bytes
  // and three keys in a row 96; one digit more gives 65, which is no whole number of bytes. The
  // "zz" case keeps 64 digits' length, so only the digits themselves can be at fault.
  const Case cases[] = {
      {"group may read", "a 1 " + k + "\n", 0640,
       "has mode 0640: group and others may have no access"},
      {"others may read", "a 1 " + k + "\n", 0604, "has mode 0604"},
      {"group may write", "a 1 " + k + "\n", 0620, "has mode 0620"},
      {"no uid", "a " + k + "\n", 0600, "line 1: the user id must be a number"},
      {"odd digits", "a 1 " + k + "0\n", 0600, "line 1: the key must be 16..64 bytes"},
      {"too short", "a 1 " + k.substr(0, 30) + "\n", 0600, "line 1: the key must be 16..64 bytes"},
      {"too long", "a 1 " + k + k + k + "\n", 0600, "line 1: the key must be 16..64 bytes"},
      {"not hex", "a 1 " + k.substr(0, 62) + "zz\n", 0600, "line 1: the key must be"},
      {"a word too many", "a 1 " + k + " " + k + "\n", 0600,
       "line 1: expected IDENTITY UID HEXKEY"},
      {"identity twice", "a 1 " + k + "\n# b\na 2 " + k + "\n", 0600,
       "line 3: the identity a is there twice"},
      {"no key at all", "# nothing\n", 0600, "holds no key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text, c.mode);
    // Fresh for each case, so a message left by an earlier one cannot satisfy the checks.
    emu::host::PskKeys keys;
    std::string err;
    EXPECT_FALSE(emu::host::LoadPskKeys(path_, geteuid(), &keys, &err));
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    // Sixteen digits are enough to catch a message that quotes only part of the key. The "no uid"
    // case matters here, as the key then stands where the user id is expected.
    EXPECT_EQ(err.find(k.substr(0, 16)), std::string::npos) << err;
  }
}

TEST_F(KeyFileTest, FileOfAnotherUserOrMissingIsRefused) {
  Write(std::string("a 1 ") + kKey + "\n");
  emu::host::PskKeys keys;
  std::string err;
  // Asking for a different owner spares the test a chown, which needs privileges.
  EXPECT_FALSE(emu::host::LoadPskKeys(path_, geteuid() + 1, &keys, &err));
  EXPECT_NE(err.find("belongs to uid"), std::string::npos) << err;
  EXPECT_FALSE(emu::host::LoadPskKeys(dir_ + "/none.keys", geteuid(), &keys, &err));
  EXPECT_NE(err.find("cannot open the key file"), std::string::npos) << err;
}

TEST(TransportTcpConfigTest, TcpIsOffUnlessAnAddressIsNamed) {
  {
    test::TempStation station("[transport]\nworkers = 2\n");
    emu::host::TransportConfig cfg;
    std::string err;
    ASSERT_TRUE(emu::host::LoadTransportConfig(station.dir(), &cfg, &err)) << err;
    EXPECT_FALSE(cfg.has_tcp);
  }
  // Port 0 counts as given, so has_tcp depends on the address being there and not on a port above
  // zero.
  test::TempStation station("[transport]\ntcp_address = '127.0.0.1'\ntcp_port = 0\n");
  emu::host::TransportConfig cfg;
  std::string err;
  ASSERT_TRUE(emu::host::LoadTransportConfig(station.dir(), &cfg, &err)) << err;
  EXPECT_TRUE(cfg.has_tcp);
  EXPECT_EQ(cfg.tcp_address, "127.0.0.1");
  EXPECT_EQ(cfg.key_file, station.dir() + "/transport.keys");
}

}  // namespace
