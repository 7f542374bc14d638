/*
 * Parses the server's lock text, with one lock per line made of tab-separated "name:value" pieces,
 * into rows placed by the chosen key. The constructor splits the text, lets each tLockRow fill
 * itself and hands the good ones to Add(), which asks Find() for the place; lines that FillRow()
 * refuses are dropped. The list owns its rows, and the pointer Add() returns stays valid when
 * later rows are inserted.
 */
#include "monitor/lockinfo.h"

#include <algorithm>
#include <cstring>

namespace {

// Empty pieces are left out, so two tabs in a row make no empty column and blank lines make no
// row.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= s.size()) {
    size_t e = s.find(sep, at);
    if (e == std::string::npos) e = s.size();
    if (e > at) out.push_back(s.substr(at, e - at));
    at = e + 1;
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

// A column past the end reads as an empty text, so the comparisons can use columns 0 to 3 of a
// short row.
const std::string& tLockRow::operator[](size_t i) const {
  static const std::string empty;
  return i < fCols.size() ? fCols[i] : empty;
}

bool tLockRow::FillRow(const char* line) {
  fCols.clear();
  for (const std::string& piece : split(line ? line : "", '\t')) {
    const size_t colon = piece.find(':');
    if (colon == std::string::npos) {
      fCols.clear();
      return false;
    }
    // A slave's session carries its slave as one more tab-separated piece of
    // the owner text; as a column of its own it would push the held time and
    // the refusals out of their columns.
    if (piece.compare(0, colon, "Slave") == 0 && !fCols.empty()) {
      fCols.back() += ' ';
      fCols.back() += piece;
      continue;
    }
    const std::string value = piece.substr(colon + 1);
    const size_t p = value.find('|');
    if (p != std::string::npos && p > 0) {
      const std::string t = trimmed(value);
      // The p - 1 allows for one leading blank that trimmed() took off: for " env|table" p is 4,
      // and the columns become "env" and "table".
      fCols.push_back(t.substr(0, p - 1));
      const size_t bar = t.find('|');
      fCols.push_back(bar == std::string::npos ? std::string() : t.substr(bar + 1));
    } else {
      fCols.push_back(value);
    }
  }
  return true;
}

tLockInfo::tLockInfo(const char* text, eSortType sort) : fSort(sort) {
  for (const std::string& line : split(text ? text : "", '\n')) {
    auto row = std::make_unique<tLockRow>();
    if (row->FillRow(line.c_str())) Add(std::move(row));
  }
}

int tLockInfo::KeyCompare(const tLockRow* a, const tLockRow* b) const {
  // Columns compare as text, so "10" is less than "9"; sorting by environment and table leaves the
  // ID out.
  for (size_t c = fSort == eSortByID ? 0 : 1; c < 4; ++c) {
    const int r = std::strcmp((*a)[c].c_str(), (*b)[c].c_str());
    if (r) return r;
  }
  return 0;
}

// Binary insertion keeps the rows in descending key order.
bool tLockInfo::Find(const tLockRow* row, size_t& pos) const {
  if (fRows.empty()) return false;
  size_t lo = 0, hi = fRows.size();
  bool found = false;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = KeyCompare(row, fRows[mid].get());
    if (c < 0) {
      lo = mid + 1;
    } else {
      if (c == 0) found = true;
      // Going left on an equal key ends at the first of the equals: with keys 5, 3, 3, 1 a search
      // for 3 gives pos 1.
      hi = mid;
    }
  }
  pos = lo;
  return found || (lo < fRows.size() && KeyCompare(row, fRows[lo].get()) == 0);
}

tLockRow* tLockInfo::Add(std::unique_ptr<tLockRow> row) {
  if (!row) return nullptr;
  // Find() leaves pos alone when the list is empty, so it must start as a valid place.
  size_t pos = fRows.size();
  Find(row.get(), pos);
  tLockRow* r = row.get();
  fRows.insert(fRows.begin() + std::ptrdiff_t(std::min(pos, fRows.size())), std::move(row));
  return r;
}

int tLockInfo::SortCompare(const tLockRow* a, const tLockRow* b, const tLockInfo* info) {
  std::string ka, kb;
  if (info->fSort == eSortByID) {
    ka = (*a)[0];
    kb = (*b)[0];
  } else {
    ka = (*a)[1] + (*a)[2] + (*a)[3];
    kb = (*b)[1] + (*b)[2] + (*b)[3];
  }
  const int r = std::strcmp(ka.c_str(), kb.c_str());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void tLockInfo::Sort() {
  std::sort(fRows.begin(), fRows.end(), [this](const std::unique_ptr<tLockRow>& a, const std::unique_ptr<tLockRow>& b) {
    return SortCompare(a.get(), b.get(), this) < 0;
  });
}

void tLockInfo::setSortOrder(eSortType sort) {
  if (sort == fSort) return;
  fSort = sort;
  Sort();
}

bool cutToWholeLines(std::string& text) {
  if (text.size() < size_t(kLockTextMax)) return false;
  const size_t nl = text.rfind('\n');
  // Without a newline there is no whole line to keep, so the text becomes empty and the result is
  // still true.
  text.resize(nl == std::string::npos ? 0 : nl + 1);
  return true;
}
