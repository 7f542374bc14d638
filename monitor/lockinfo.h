// The server's lock information text parsed into rows of column texts, kept
// in the order the lock window and the snapshot read them.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Column texts of one lock line: ID, environment, table, record number,
// owner, comment, seconds held, refused requests.
class tLockRow {
 public:
  virtual ~tLockRow() = default;
  // False when the line is not a lock line (a field without ':').
  virtual bool FillRow(const char* line);
  size_t Count() const { return fCols.size(); }
  const std::string& operator[](size_t i) const;

 private:
  std::vector<std::string> fCols;
};

class tLockInfo {
 public:
  enum eSortType { eSortByID = 0, eSortByEnvTable = 1 };
  tLockInfo(const char* text, eSortType sort);
  virtual ~tLockInfo() = default;
  eSortType SortType() const { return fSort; }
  void setSortOrder(eSortType sort);
  void Sort();
  static int SortCompare(const tLockRow* a, const tLockRow* b, const tLockInfo* info);
  // True with pos at a row of equal key; else pos where the row belongs.
  bool Find(const tLockRow* row, size_t& pos) const;
  tLockRow* Add(std::unique_ptr<tLockRow> row);
  size_t Count() const { return fRows.size(); }
  const tLockRow* operator[](size_t i) const { return fRows[i].get(); }

 private:
  int KeyCompare(const tLockRow* a, const tLockRow* b) const;
  eSortType fSort;
  std::vector<std::unique_ptr<tLockRow>> fRows;
};

// The lock text buffer the window and the snapshot offer the server.
constexpr int kLockTextMax = 786432;
// Cuts a text that filled the buffer after its last newline; true when it was full.
bool cutToWholeLines(std::string& text);
