/*
 * Expands the shared list into a constant table, checks it for repeats while compiling, and serves
 * it whole or one row at a time by name.
 */
#include "lib_common/dbkinds.h"

#include "lib_base/tstring.h"

namespace {

constexpr tDbKind kKinds[] = {
#define VELMORIX_DB_KIND(id, value, name, alias, label, page, library, maker, dialect, housekeeping, \
                         threadEnd, clientCache)                                            \
  {value, name, alias, label, *library ? library : "libodbc.so", threadEnd, clientCache},
#define VELMORIX_TOOL_KIND(name, label, page) {0, name, "", label, "libodbc.so", "", false},
#include "lib_common/dbkinds.def"
#undef VELMORIX_DB_KIND
#undef VELMORIX_TOOL_KIND
};

constexpr bool Same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  // True only if both texts ended together: "ab" against "abc" compares the terminator with 'c'.
  return *a == *b;
}

// Stored files and the wire carry the numbers, and a name must lead to one
// row: a row that repeats either is a typing error.
constexpr bool Distinct() {
  for (const tDbKind& a : kKinds)
    for (const tDbKind& b : kKinds) {
      if (&a == &b) continue;
      // Rows made by VELMORIX_TOOL_KIND all carry 0, so that number may repeat.
      if (a.value != 0 && a.value == b.value) return false;
      // Empty aliases are skipped. Each pair is visited both ways round, which also covers a's
      // name against b's alias.
      if (Same(a.name, b.name) || (*a.alias && (Same(a.alias, b.name) || Same(a.alias, b.alias)))) return false;
    }
  return true;
}
static_assert(Distinct(), "two database kinds share a number or a name");

}  // namespace

std::span<const tDbKind> DbKinds() { return kKinds; }

const tDbKind* FindDbKind(const char* name) {
  velmorix::tString s(name);
  s.Trim();
  s.Upper();
  for (const tDbKind& k : kKinds)
    if (s == k.name || (*k.alias && s == k.alias)) return &k;
  return nullptr;
}
