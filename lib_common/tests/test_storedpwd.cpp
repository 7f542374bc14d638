/*
 * Pins down the stored form of a password: Base64 text over a record made of a 2-byte checksum, a
 * 4-byte IV length, the IV, a 4-byte cipher length and AES-192-CBC cipher text. The tests write
 * and read records through the library, cross-check them with the openssl tool, and build damaged
 * ones by hand to see which error each gives. Later tests cover the ini forms and run the storedpw
 * program, whose output is read back through DecipherStoredPassword.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/console.h"
#include "lib_common/base64.h"
#include "lib_common/bytecipher.h"
#include "lib_common/storedpwd.h"
#include "test_storedpwd_tools.h"

using cipher_test::bytes;
using cipher_test::ConsoleCapture;
using cipher_test::str;
using velmorix::tString;

namespace {

// The 24 key bytes become 48 hex digits, the form handed to the openssl helper. 24 bytes is the
// AES-192 key size.
std::string storedKeyHex() {
  return cipher_test::hex(std::string(tCryptoKey(eKeyStoredPassword).data(), 24));
}

// Lowest byte first on any host: 16 gives 10 00 00 00 in hex. The cast to unsigned lets negative
// lengths through as their two's complement, so -16 gives F0 FF FF FF.
std::string le32(int v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((unsigned(v) >> (8 * i)) & 0xFF);
  return s;
}

// Builds a record around the given fields with a correct checksum.
std::string record(int ivLen, const std::string& iv, int n, const std::string& cipherText) {
  std::string body = le32(ivLen) + iv + le32(n) + cipherText;
  // The checksum can be negative; the mask keeps its low 16 bits, so -1 is stored as FF FF. It
  // covers everything after itself, both length fields included.
  unsigned sum = unsigned(BasicStringCheckSum(bytes(body))) & 0xFFFF;
  std::string r;
  r += char(sum & 0xFF);
  r += char(sum >> 8);
  tString text;
  tBase64().Encode64(bytes(r + body), text);
  return str(text);
}

std::string decodedRecord(const tString& text) {
  tString raw;
  tBase64().Decode64(text, raw);
  return str(raw);
}

}  // namespace

TEST(StoredPassword, CheckSum) {
  // Each byte counts as a signed char times its position from zero, so a lone byte adds nothing.
  // "abc" gives 98 * 1 + 99 * 2 = 296, and FF in second place gives -1.
  struct Case {
    std::string data;
    int sum;
  } cases[] = {{"", 0}, {"z", 0}, {"abc", 296}, {std::string("a\xFF"), -1}};
  for (const auto& c : cases) EXPECT_EQ(BasicStringCheckSum(bytes(c.data)), c.sum) << c.data;
  // The remainder keeps the sign of the sum.
  EXPECT_EQ(BasicStringCheckSum(bytes(std::string(600, '\x80'))), -((128 * 599 * 600 / 2) % 65536));
}

TEST(StoredPassword, RoundTripWithFreshIvAndRecordSize) {
  for (const std::string& pw : {std::string("p"), std::string("fifteen_bytes!!"),
                                std::string("sixteen_bytes!!!"), std::string(2047, 'q')}) {
    tString a, b, back;
    ASSERT_EQ(WriteEncryptedPassword(bytes(pw), a), 1);
    ASSERT_EQ(WriteEncryptedPassword(bytes(pw), b), 1);
    // The same password sealed twice must differ, because each record gets its own IV.
    EXPECT_NE(str(a), str(b));
    EXPECT_EQ(a.Pos('\n'), -1);
    // Padding adds at least one byte, so a full last block brings another: 15 bytes give 16, 16
    // give 32, and 2047 give 2048. The 26 bytes before the cipher text are 2 + 4 + 16 + 4.
    size_t cipherLen = (pw.size() / 16 + 1) * 16;
    EXPECT_EQ(decodedRecord(a).size(), 26 + cipherLen);
    ASSERT_EQ(ReadEncryptedPassword(a, back), 1);
    EXPECT_EQ(str(back), pw);
  }
  tString text;
  WriteEncryptedPassword(bytes("fifteen_bytes!!"), text);
  EXPECT_EQ(text.Len(), 56);  // 42-byte record
}

TEST(StoredPassword, RecordIsPlainAes192CbcForTheOpensslTool) {
  tString text;
  ASSERT_EQ(WriteEncryptedPassword(bytes("tool-checked secret"), text), 1);
  std::string r = decodedRecord(text);
  ASSERT_GE(r.size(), 42u);
  // Offset 6 skips the checksum and the IV length; offset 26 also skips the IV and the cipher
  // length.
  std::string iv = r.substr(6, 16);
  std::string cipherText = r.substr(26);
  EXPECT_EQ(r.substr(2, 4), le32(16));
  EXPECT_EQ(r.substr(22, 4), le32(int(cipherText.size())));
  std::string clear;
  ASSERT_TRUE(
      cipher_test::opensslEnc(true, storedKeyHex(), cipher_test::hex(iv), cipherText, clear));
  EXPECT_EQ(clear, "tool-checked secret");
}

TEST(StoredPassword, ReadsARecordBuiltWithTheOpensslTool) {
  std::string iv = "0123456789ABCDEF";
  std::string cipherText;
  ASSERT_TRUE(cipher_test::opensslEnc(false, storedKeyHex(), cipher_test::hex(iv), "from outside",
                                      cipherText));
  tString back;
  ASSERT_EQ(ReadEncryptedPassword(bytes(record(16, iv, int(cipherText.size()), cipherText)), back),
            1);
  EXPECT_EQ(str(back), "from outside");
}

TEST(StoredPassword, EmptyAndOverlongInput) {
  ConsoleCapture console;
  tString out = "keep";
  // An empty password counts as success in both directions: the message is printed, yet the result
  // is 1 and the output is cleared.
  EXPECT_EQ(WriteEncryptedPassword(tString(), out), 1);
  EXPECT_EQ(str(out), "");
  EXPECT_EQ(console.text, "[ERROR] *** Empty Password Error ***\n");

  console.text.clear();
  out = "keep";
  EXPECT_EQ(ReadEncryptedPassword(tString(), out), 1);
  EXPECT_EQ(str(out), "");
  EXPECT_EQ(console.text, "[ERROR] *** Empty Password Error ***\n");

  console.text.clear();
  out = "keep";
  // One byte more than the 2047 that the round trip accepts. Unlike the empty case this returns 0
  // and leaves the output alone.
  EXPECT_EQ(WriteEncryptedPassword(bytes(std::string(2048, 'q')), out), 0);
  EXPECT_EQ(str(out), "keep");
  EXPECT_EQ(console.text, "[ERROR] *** Password Encryption Error ***\n");
}

TEST(StoredPassword, DamagedRecordsAreRefusedWithTheirTexts) {
  tString good;
  ASSERT_EQ(WriteEncryptedPassword(bytes("secret"), good), 1);
  std::string r = decodedRecord(good);
  std::string iv = r.substr(6, 16), ct = r.substr(26);

  std::string flipped = r;
  // Byte 30 is the fifth cipher byte and stands at position 28 of the checksummed part, so
  // flipping its lowest bit moves the sum by 28 and the checksum no longer fits.
  flipped[30] ^= 1;
  tString flippedText;
  tBase64().Encode64(bytes(flipped), flippedText);

  // Well-formed cipher texts the record must still refuse: one too long for
  // the clear text buffer, and one holding nothing.
  std::string longCt, emptyCt;
  // 2050 bytes pad to 129 blocks, 2064 bytes, one block above the 2048 that the longest accepted
  // password needs.
  ASSERT_TRUE(cipher_test::opensslEnc(false, storedKeyHex(), cipher_test::hex(iv),
                                      std::string(2050, 'p'), longCt));
  ASSERT_EQ(longCt.size(), 2064u);
  ASSERT_TRUE(cipher_test::opensslEnc(false, storedKeyHex(), cipher_test::hex(iv), "", emptyCt));

  const char* crc = "[ERROR] *** Password CRC Error ***\n";
  const char* dec = "[ERROR] *** Password Decryption Error ***\n";
  // record() gives every hand-built case a matching checksum, so these get past that check and
  // fail on their lengths or contents. "AAA=" is two zero bytes, the right sum for an empty body.
  // The cut record keeps 21 bytes and loses the last IV byte, which weighed 19 * 118, so it fails
  // the checksum.
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"one flipped cipher bit", str(flippedText), crc},
      {"one byte of record", "QQ==", crc},
      {"iv of 8 bytes", record(8, iv.substr(0, 8), int(ct.size()), ct), dec},
      {"iv length past the end", record(4000, iv, int(ct.size()), ct), dec},
      {"negative iv length", record(-16, iv, int(ct.size()), ct), dec},
      {"negative cipher length", record(16, iv, -16, ct), dec},
      {"zero cipher length", record(16, iv, 0, ct), dec},
      {"cipher longer than allowed", record(16, iv, 2064, std::string(2064, 'c')), dec},
      {"valid cipher longer than allowed", record(16, iv, 2064, longCt), dec},
      {"cipher of an empty text", record(16, iv, int(emptyCt.size()), emptyCt), dec},
      {"iv length 20: the iv and four bytes more", record(20, iv + "pppp", int(ct.size()), ct), dec},
      {"checksum alone", "AAA=", dec},
      {"cipher length past the end", record(16, iv, 64, ct), dec},
      {"cipher not whole blocks", record(16, iv, 15, ct.substr(0, 15)), dec},
      // A fixed IV: with the random one, the cut bytes could weigh nothing
      // in the checksum now and then and the record would pass it.
      {"record without cipher field", record(16, std::string(16, 'v'), 0, "").substr(0, 28), crc},
  };
  for (const auto& c : cases) {
    ConsoleCapture console;
    tString out = "keep";
    EXPECT_EQ(ReadEncryptedPassword(bytes(c.text), out), 0) << c.what;
    EXPECT_EQ(str(out), "keep") << c.what;
    EXPECT_EQ(console.text, c.message) << c.what;
  }
}

TEST(StoredPassword, OtherKeyFailsInTheCipher) {
  tString text;
  ASSERT_EQ(WriteEncryptedPassword(bytes("secret"), text), 1);
  ASSERT_TRUE(SetCryptoKey(eKeyStoredPassword, "AnotherStoredPasswordKey!!", 26));
  ConsoleCapture console;
  tString out = "keep";
  int rc = ReadEncryptedPassword(text, out);
  // The reset comes before the expectations, so the replaced key is gone whatever they find; the
  // tests that follow need the usual key.
  ResetCryptoKey(eKeyStoredPassword);
  // Padding may by chance check; the clear text can never come back.
  if (rc == 0) {
    EXPECT_EQ(console.text, "[ERROR] *** Password Decryption Error ***\n");
  }
  EXPECT_NE(str(out), "secret");
}

TEST(StoredPassword, DecipherBothIniForms) {
  tString stored, clear;
  ASSERT_EQ(WriteEncryptedPassword(bytes("aes form"), stored), 1);
  // The two backslashes are only a marker in front of the Base64 text and are not part of the
  // record.
  DecipherStoredPassword(bytes("\\\\" + str(stored)), clear);
  EXPECT_EQ(str(clear), "aes form");

  std::string legacy = "legacy form";
  tCryptor(eKeyLegacyPassword).crypt(legacy.data(), unsigned(legacy.size()));
  DecipherStoredPassword(bytes(legacy), clear);
  EXPECT_EQ(str(clear), "legacy form");

  // Only two leading backslashes mark the stored form.
  std::string oneBackslash = "x\\yz";
  std::string expected = oneBackslash;
  // With a single backslash, and not even in front, the whole string goes through the legacy
  // cipher, so the expected text is what uncrypt makes of those same bytes.
  tCryptor(eKeyLegacyPassword).uncrypt(expected.data(), unsigned(expected.size()));
  DecipherStoredPassword(bytes(oneBackslash), clear);
  EXPECT_EQ(str(clear), expected);

  ConsoleCapture quiet;
  DecipherStoredPassword(bytes("\\\\"), clear);
  EXPECT_EQ(str(clear), "");
  EXPECT_EQ(quiet.text, "");  // an empty stored form is no error
  // QUJD decodes to the three bytes "ABC": the first two are read as the checksum, while the one
  // byte left sums to 0, so the record is refused.
  DecipherStoredPassword(bytes("\\\\QUJD"), clear);  // damaged: empty, not garbage
  EXPECT_EQ(str(clear), "");
}

// Log lines name the kind and environment, never the connection text.
TEST(StoredPassword, EnvironmentDisplayNameStopsAtTheSecondSlash) {
  // The cut falls before the second slash wherever it stands, even right after the first:
  // "A//PWD=secret" keeps "A/". With fewer than two slashes the text is shown whole.
  struct Case {
    const char* env;
    const char* shown;
  } cases[] = {{nullptr, ""},
               {"", ""},
               {"POSTGRES", "POSTGRES"},
               {"POSTGRES/ENV", "POSTGRES/ENV"},
               {"POSTGRES/ENV/DSN=x;PWD=secret", "POSTGRES/ENV"},
               {"/ENV/PWD=secret", "/ENV"},
               {"A//PWD=secret", "A/"}};
  for (const auto& c : cases)
    EXPECT_EQ(str(EnvironmentDisplayName(c.env)), c.shown) << (c.env ? c.env : "(null)");
}

// The storedpw program: one line on standard input, its stored form for an
// ini file on standard output.
namespace {

struct tToolRun {
  int rc = -1;
  std::string out, err;
};

tToolRun RunStoredpw(const std::string& input, bool closedInput = false) {
  const std::string dir = cipher_test::makeTempDir("storedpw");
  cipher_test::writeFile(dir + "/in", input);
  // The shell does the redirection, with all three streams in the temporary directory. "<&-"
  // starts the program with standard input closed, which is not the same as an empty file.
  const std::string cmd = std::string("'") + VELMORIX_STOREDPW_BIN + "' " + (closedInput ? "<&-" : "<'" + dir + "/in'") +
                          " >'" + dir + "/out' 2>'" + dir + "/err'";
  tToolRun r;
  const int status = system(cmd.c_str());
  // -1 stands for a run that did not end by a normal exit, so it cannot be mistaken for an exit
  // code of the program.
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = cipher_test::readFile(dir + "/out");
  r.err = cipher_test::readFile(dir + "/err");
  cipher_test::removeTree(dir);
  return r;
}

// The password a line of the program's output stands for, as the ini reader
// deciphers it.
std::string ClearOf(const std::string& out) {
  // Output without a line end, or too short for the two backslashes and a line end, comes back as
  // a marked text, so the caller's comparison fails and shows what was printed.
  if (out.size() < 3 || out.back() != '\n') return "<no line: " + out + ">";
  tString clear;
  DecipherStoredPassword(bytes(out.substr(0, out.size() - 1)), clear);
  return str(clear);
}

}  // namespace

TEST(StoredPasswordTool, PrintsTheIniFormOfOneLine) {
  const std::string longest(size_t(kMaxStoredPassword), 'p');
  struct Case {
    std::string input, clear;
  } const cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},                  // no line end
      {"s3cret\r\n", "s3cret"},              // a line from a DOS editor
      {" with blanks \n", " with blanks "},  // blanks are part of it
      {"first\nsecond\n", "first"},          // only the first line
      {longest + "\n", longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    const tToolRun r = RunStoredpw(c.input);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("\\\\", 0), 0u) << r.out;
    // The clear text is looked for in the whole output, not just after the marker.
    EXPECT_EQ(r.out.find(c.clear), std::string::npos) << "the clear text never stands in the output";
    EXPECT_EQ(ClearOf(r.out), c.clear);
  }
}

TEST(StoredPasswordTool, RefusesWhatIsNoPassword) {
  const std::string message =
      "storedpw: the password must be 1 to " + std::to_string(kMaxStoredPassword) + " bytes\n";
  // Input that ends before any line gives exit code 2 without a word, whether it is empty or
  // closed. A line that is empty once its line end is removed, or one byte over the limit, gives
  // the same code with the message.
  struct Case {
    const char* what;
    std::string input;
    bool closed;
    const char* err;
  } const cases[] = {
      {"no input at all", "", false, ""},
      {"closed input", "", true, ""},
      {"an empty line", "\n", false, message.c_str()},
      {"a line of only CR", "\r\n", false, message.c_str()},
      {"one byte too long", std::string(size_t(kMaxStoredPassword) + 1, 'p') + "\n", false, message.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tToolRun r = RunStoredpw(c.input, c.closed);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}
