/*
 * Holds one current value per key kind for the whole process, behind one mutex. The first use
 * fills the slots from the defaults and then the environment; later calls replace or reset single
 * slots. Users construct a tCryptoKey, which copies its slot, so a later change does not reach
 * copies already made.
 */
#include "lib_common/cryptokeys.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct KeyInfo {
  const char* defaultValue;
  const char* envName;
  int minLen;
  int maxLen;
};

// Shipped defaults: changing one breaks every stored file and peer that
// relies on it, so they only change through the settings.
const KeyInfo kKeys[eKeyCount] = {
    {"KIVmarbole", "VELMORIX_KEY_LEGACY_PASSWORD", 1, tCryptoKey::kMaxLen},
    {"Zr4Kp9", "VELMORIX_KEY_CHALLENGE", 1, tCryptoKey::kMaxLen},
    {"mQ7wTb2X", "VELMORIX_KEY_ANSWER", 1, tCryptoKey::kMaxLen},
    {"Molvesta7brindequoxal@ki", "VELMORIX_KEY_MESSAGE", 24, tCryptoKey::kMaxLen},
    {"QuietHarborLanternSwitchOak", "VELMORIX_KEY_STORED_PASSWORD", 24, tCryptoKey::kMaxLen},
    {"Hv3#qLs", "VELMORIX_KEY_ARCHIVE", 7, 7},
};

struct KeySlot {
  char bytes[tCryptoKey::kMaxLen + 1];
  int len;
};

std::mutex gKeyLock;
KeySlot gSlots[eKeyCount];
bool gLoaded = false;

bool validKind(eCryptoKeyKind kind) { return kind >= 0 && kind < eKeyCount; }

// The caller holds gKeyLock and has checked the length. Wiping the whole slot first leaves no tail
// of a longer key behind a shorter one.
void storeLocked(eCryptoKeyKind kind, const char* key, int len) {
  OPENSSL_cleanse(gSlots[kind].bytes, sizeof gSlots[kind].bytes);
  std::memcpy(gSlots[kind].bytes, key, len);
  gSlots[kind].bytes[len] = '\0';
  gSlots[kind].len = len;
}

bool acceptable(eCryptoKeyKind kind, const char* key, int len) {
  return validKind(kind) && key && len >= kKeys[kind].minLen && len <= kKeys[kind].maxLen;
}

void loadLocked() {
  if (gLoaded) return;
  for (int k = 0; k < eKeyCount; ++k) {
    auto kind = static_cast<eCryptoKeyKind>(k);
    storeLocked(kind, kKeys[k].defaultValue, int(std::strlen(kKeys[k].defaultValue)));
    const char* env = std::getenv(kKeys[k].envName);
    // An environment value of unsuitable length is ignored without notice, and the default stored
    // just before stays in force.
    if (env && acceptable(kind, env, int(std::strlen(env))))
      storeLocked(kind, env, int(std::strlen(env)));
  }
  gLoaded = true;
}

}  // namespace

tCryptoKey::tCryptoKey(eCryptoKeyKind kind) : fBytes{}, fLen(0) {
  // An unknown kind yields an empty key of length 0.
  if (!validKind(kind)) return;
  std::lock_guard<std::mutex> hold(gKeyLock);
  loadLocked();
  std::memcpy(fBytes, gSlots[kind].bytes, sizeof fBytes);
  fLen = gSlots[kind].len;
}

tCryptoKey::~tCryptoKey() { OPENSSL_cleanse(fBytes, sizeof fBytes); }

bool SetCryptoKey(eCryptoKeyKind kind, const char* key, int len) {
  if (!acceptable(kind, key, len)) return false;
  std::lock_guard<std::mutex> hold(gKeyLock);
  // Loading must come first: otherwise the first later use would load the slots and overwrite the
  // key set here.
  loadLocked();
  storeLocked(kind, key, len);
  return true;
}

void ResetCryptoKey(eCryptoKeyKind kind) {
  if (!validKind(kind)) return;
  std::lock_guard<std::mutex> hold(gKeyLock);
  loadLocked();
  storeLocked(kind, kKeys[kind].defaultValue, int(std::strlen(kKeys[kind].defaultValue)));
}

const char* CryptoKeyEnvName(eCryptoKeyKind kind) {
  return validKind(kind) ? kKeys[kind].envName : "";
}
