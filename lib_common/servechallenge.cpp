/*
 * Runs one challenge round over a connection: random text is hashed, enciphered and sent, then the
 * peer's reply is deciphered and compared with the kept digest. The caller's buffer carries both
 * directions, so it is reset between them.
 */
#include "lib_common/servechallenge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "lib_base/sockconn.h"
#include "lib_common/bytecipher.h"
#include "lib_common/commbuffer.h"
#include "lib_common/md5.h"

namespace {
constexpr msint kChallengeLen = 1024;
constexpr msint kAnswerFrame = 36;
}  // namespace

// Works in pieces of up to 1024 bytes, so n = 2500 takes 1024, 1024 and 452. No NUL is appended.
msboolean RandomChallenge(char* out, int n) {
  unsigned char bytes[1024];
  while (n > 0) {
    int chunk = n > int(sizeof bytes) ? int(sizeof bytes) : n;
    if (RAND_bytes(bytes, chunk) != 1) return false;
    // Maps a byte to 32..127: 255 % 96 is 63, giving 95.
    for (int i = 0; i < chunk; ++i) *out++ = char(bytes[i] % 96 + 32);
    n -= chunk;
  }
  return true;
}

eChallengeResult ServeChallenge(tSockConn& conn, tCommBuffer& buffer, int waitSecs) {
  char challenge[kChallengeLen];
  if (!RandomChallenge(challenge, kChallengeLen)) return eChallengeResult::eChallengeLost;
  // The digest is taken before the cipher overwrites the plain text in place.
  tMD5 md5;
  md5.update(reinterpret_cast<const unsigned char*>(challenge), kChallengeLen);
  md5.finalize();
  char digest[33];
  md5.hex_digest(digest);
  {
    tCryptor cryptor(eKeyChallenge);
    cryptor.crypt(challenge, kChallengeLen);
  }
  buffer.Reset();
  buffer.WriteBuffer(challenge, kChallengeLen);
  OPENSSL_cleanse(challenge, sizeof challenge);
  const int len = buffer.Length();
  if (conn.Send(buffer.GetBuffer(), unsigned(len), 0) != len) {
    OPENSSL_cleanse(digest, sizeof digest);
    return eChallengeResult::eChallengeLost;
  }

  buffer.Reset();
  buffer.Prepare(65536);
  int got = 0;
  if (conn.WaitForReceive(waitSecs, 0, nullptr)) got = conn.Receive(buffer.InternalBuffer(0), 65536, 0, 0);
  // got stays 0 when the wait ends without data, so a timeout and a closed connection share this
  // path.
  if (got <= 0) {
    OPENSSL_cleanse(digest, sizeof digest);
    buffer.Reset();
    return eChallengeResult::eChallengeLost;
  }
  // 36 is the 4-byte frame length plus 32 hex digits.
  if (got != kAnswerFrame) {
    OPENSSL_cleanse(digest, sizeof digest);
    buffer.Reset();
    return eChallengeResult::eChallengeBadFrame;
  }
  buffer.SetBufferSize(kAnswerFrame);
  char answer[33] = {};
  buffer.ReadBuffer(answer, 32);
  buffer.Reset();
  {
    tCryptor cryptor(eKeyAnswer);
    cryptor.uncrypt(answer, 32);
  }
  // Compares the 32 digits without the NUL, in time independent of where they differ.
  const bool same = CRYPTO_memcmp(answer, digest, 32) == 0;
  OPENSSL_cleanse(digest, sizeof digest);
  return same ? eChallengeResult::eChallengeOk : eChallengeResult::eChallengeWrongAnswer;
}
