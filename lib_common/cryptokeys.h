// Keys shared by every program of the system.
//
// Each key is a setting: it starts at its shipped default, so files and peers
// written by earlier builds keep working, and may be replaced at start-up
// from the environment (variable named in CryptoKeyEnvName) or by a program
// through SetCryptoKey. All programs that exchange files or connections must
// use the same values. Keys are never printed or logged.
//
// Safe across threads: readers get a private copy, wiped when it goes away.
#pragma once

enum eCryptoKeyKind {
  eKeyLegacyPassword = 0,  // byte cipher of legacy ini passwords (10 bytes)
  eKeyChallenge,           // byte cipher of the handshake challenge (6 bytes)
  eKeyAnswer,              // byte cipher of the handshake answer (8 bytes)
  eKeyMessage,             // AES-192 message cipher (24 bytes)
  eKeyStoredPassword,      // AES-192 stored passwords (first 24 of 27 bytes)
  eKeyArchive,             // archive password scrambling (7 bytes)
  eKeyCount
};

// A copy of one key. Non-copyable so that key bytes do not spread.
class tCryptoKey {
 public:
  static constexpr int kMaxLen = 64;
  explicit tCryptoKey(eCryptoKeyKind kind);
  ~tCryptoKey();
  tCryptoKey(const tCryptoKey&) = delete;
  tCryptoKey& operator=(const tCryptoKey&) = delete;

  const char* data() const { return fBytes; }  // NUL-terminated
  int len() const { return fLen; }

 private:
  char fBytes[kMaxLen + 1];
  int fLen;
};

// Replaces a key for the whole process. Refuses (false, key unchanged) a
// length outside what the key's cipher needs: at least 1 byte, at least 24
// for the AES keys, exactly 7 for the archive key, at most tCryptoKey::kMaxLen.
bool SetCryptoKey(eCryptoKeyKind kind, const char* key, int len);
// Back to the shipped default (then the environment is not consulted again).
void ResetCryptoKey(eCryptoKeyKind kind);
// Name of the environment variable that may set a key at first use.
const char* CryptoKeyEnvName(eCryptoKeyKind kind);
