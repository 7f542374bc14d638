// storedpw: reads one password line on standard input and prints its stored
// form as the ini files take it (two backslashes and the record text), so
// that scripts can write a password without it ever standing in clear in a
// configuration file or on a command line.
#include <openssl/crypto.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "lib_base/tstring.h"
#include "lib_common/storedpwd.h"

int main() {
  std::string line;
  if (!std::getline(std::cin, line)) return 2;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() || int(line.size()) > kMaxStoredPassword) {
    fprintf(stderr, "storedpw: the password must be 1 to %d bytes\n", kMaxStoredPassword);
    return 2;
  }
  velmorix::tString clear(line.c_str()), stored;
  OPENSSL_cleanse(&line[0], line.size());
  const int ok = WriteEncryptedPassword(clear, stored);
  OPENSSL_cleanse(clear.Str(), size_t(clear.Len()));
  if (!ok) return 1;
  printf("\\\\%s\n", stored.Str());
  return 0;
}
