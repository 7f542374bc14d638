#include "lib_common/challenge.h"

#include <openssl/crypto.h>

#include <cstring>

#include "lib_common/bytecipher.h"
#include "lib_common/md5.h"

void AnswerChallenge(char* challenge, char* answer) {
  tCryptor(eKeyChallenge).uncrypt(challenge, kChallengeBytes);
  tMD5 md5;
  md5.update(reinterpret_cast<const unsigned char*>(challenge), kChallengeBytes);
  md5.finalize();
  char digest[33];
  md5.hex_digest(digest);
  tCryptor(eKeyAnswer).crypt(digest, kChallengeAnswerBytes);
  memcpy(answer, digest, kChallengeAnswerBytes);
  OPENSSL_cleanse(digest, sizeof digest);
}
