/*
 * Sends message texts through an atomically replaceable translator, and falls back to the given
 * text when the translator returns null.
 */
#include "lib_base/translate.h"

#include <atomic>

namespace {
std::atomic<tTranslateFn> gTranslate{nullptr};
}

const char* msTr(const char* text) {
  if (!text) return nullptr;
  tTranslateFn fn = gTranslate.load(std::memory_order_acquire);
  if (!fn) return text;
  const char* t = fn(text);
  return t ? t : text;
}

tTranslateFn SetTranslateFn(tTranslateFn fn) {
  return gTranslate.exchange(fn, std::memory_order_acq_rel);
}
