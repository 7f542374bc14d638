/*
 * Tests the AES cipher object against the openssl tool in both directions, then its rules for IVs,
 * key length and failure. The helpers wrap the pointer interface in strings: encrypt makes an IV
 * that ivOf reads afterwards, while decrypt uses the IV the object holds at that moment. Once an
 * object has failed it stays failed, so cases that expect a failure start from a new one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_common/aescipher.h"
#include "test_storedpwd_tools.h"

namespace {

const char kKey[] = "0123456789abcdefghijklmnXYZ";  // first 24 bytes are the key

std::string keyHex() { return cipher_test::hex(std::string(kKey, 24)); }

std::unique_ptr<tCrypto> cipher() {
  return std::unique_ptr<tCrypto>(tCrypto::make_crypto(eCL_OpenSSL, kKey));
}

std::string ivOf(tCrypto& c) {
  int len = 0;
  unsigned char* iv = c.getIV(len);
  return std::string(reinterpret_cast<char*>(iv), size_t(len));
}

std::string encrypt(tCrypto& c, const std::string& clear) {
  std::string out(clear.size() + 16, '\0');
  int n = c.encrypt(reinterpret_cast<const unsigned char*>(clear.data()), int(clear.size()),
                    reinterpret_cast<unsigned char*>(out.data()));
  return n < 0 ? std::string("<fail>") : out.substr(0, size_t(n));
}

int decrypt(tCrypto& c, const std::string& text, std::string& clear) {
  // Filled with 'x', so the NUL found behind the clear text must have been written by the cipher;
  // clear keeps its old value when decryption fails.
  std::string out(text.size() + 16, 'x');
  int n = c.decrypt(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()),
                    reinterpret_cast<unsigned char*>(out.data()));
  if (n >= 0) {
    EXPECT_EQ(out[size_t(n)], '\0');
    clear = out.substr(0, size_t(n));
  }
  return n;
}

}  // namespace

TEST(Aes, CipherTextIsWhatTheOpensslToolDeciphers) {
  auto c = cipher();
  // The lengths lie around the block size of 16. Padding is added even to whole blocks: 15 bytes
  // give 16, but 16 give (16 / 16 + 1) * 16 = 32, and an empty text gives 16.
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 100u}) {
    std::string clear(len, 'p');
    std::string text = encrypt(*c, clear);
    EXPECT_EQ(text.size(), (len / 16 + 1) * 16) << len;
    std::string tool;
    ASSERT_TRUE(cipher_test::opensslEnc(true, keyHex(), cipher_test::hex(ivOf(*c)), text, tool));
    EXPECT_EQ(tool, clear);
  }
}

TEST(Aes, DeciphersWhatTheOpensslToolEnciphers) {
  std::string iv = "IVIVIVIVIVIVIVIV";
  std::string clear = "a clear text of some length";
  std::string text;
  ASSERT_TRUE(cipher_test::opensslEnc(false, keyHex(), cipher_test::hex(iv), clear, text));
  auto c = cipher();
  c->setIV(reinterpret_cast<const unsigned char*>(iv.data()));
  std::string back;
  ASSERT_EQ(decrypt(*c, text, back), int(clear.size()));
  EXPECT_EQ(back, clear);
}

TEST(Aes, FreshIvEveryCallAndAFailureIsFinal) {
  auto c = cipher();
  // Declarators are evaluated left to right, so ivOf sees the IV that the encrypt before it has
  // just made.
  std::string a = encrypt(*c, "same"), ivA = ivOf(*c);
  std::string b = encrypt(*c, "same"), ivB = ivOf(*c);
  EXPECT_NE(ivA, ivB);
  EXPECT_NE(a, b);

  std::string clear;
  // With the IV that belongs to b in place, the truncation alone explains the first failure, and
  // the spent object alone explains the second.
  c->setIV(reinterpret_cast<const unsigned char*>(ivB.data()));
  std::string damaged = b.substr(0, 15);  // truncated block
  EXPECT_EQ(decrypt(*c, damaged, clear), -1);
  EXPECT_TRUE(c->failed());
  EXPECT_EQ(decrypt(*c, b, clear), -1);  // valid now, but the object is spent
  EXPECT_EQ(encrypt(*c, "x"), "<fail>");
}

TEST(Aes, FactoryAndKeyLength) {
  EXPECT_EQ(tCrypto::make_crypto(eCL_Total, kKey), nullptr);
  // A key that is too short still yields an object, not null; the caller learns of it from
  // failed() or from the first call.
  std::unique_ptr<tCrypto> shortKey(tCrypto::make_crypto(eCL_OpenSSL, "too short"));
  EXPECT_TRUE(shortKey->failed());
  EXPECT_EQ(encrypt(*shortKey, "x"), "<fail>");
  EXPECT_EQ(shortKey->ivLength(), 16);
}

// The cipher takes exactly 24 key bytes: a 24-byte key (the message key's
// default length) works, one byte less fails. Lengths it cannot cipher fail too.
TEST(Aes, KeyOfExactlyTheCipherLengthAndEmptyInputs) {
  struct Case {
    std::string key;
    bool works;
  } cases[] = {{std::string(kKey, 23), false}, {std::string(kKey, 24), true}};
  for (const auto& c : cases) {
    std::unique_ptr<tCrypto> k(tCrypto::make_crypto(eCL_OpenSSL, c.key.c_str()));
    EXPECT_EQ(k->failed(), !c.works) << c.key.size();
    std::string text = encrypt(*k, "x"), back;
    EXPECT_EQ(text == "<fail>", !c.works) << c.key.size();
    if (c.works) {
      EXPECT_EQ(decrypt(*k, text, back), 1);
      EXPECT_EQ(back, "x");
    }
  }
  for (int len : {0, -1}) {
    // A new object per length, since the first failure would otherwise decide the second case.
    // Deciphering zero bytes fails although enciphering them works: padded cipher text is never
    // empty.
    auto c = cipher();
    unsigned char in[16] = {}, out[32];
    EXPECT_EQ(c->decrypt(in, len, out), -1) << len;
    EXPECT_TRUE(c->failed()) << len;
  }
  auto c = cipher();
  unsigned char in[1] = {}, out[32];
  EXPECT_EQ(c->encrypt(in, -1, out), -1);
  EXPECT_TRUE(c->failed());
}

TEST(Aes, LegacyThreadTableSetupAndCleanup) {
  ssl_callback_setup();
  // Takes lock 0; the next call, whose mode lacks CRYPTO_LOCK, releases it again.
  ssl_locking_callback(CRYPTO_LOCK, 0, nullptr, 0);
  ssl_locking_callback(0, 0, nullptr, 0);
  ssl_locking_callback(CRYPTO_LOCK, 99, nullptr, 0);  // out of range: ignored
  EXPECT_GT(ssl_thread_id(), 0u);
  ssl_callback_cleanup();
  ssl_callback_cleanup();  // a second cleanup is harmless
}
