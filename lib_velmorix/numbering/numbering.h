// tNumbering: named sequence numbers shared by every connection of the
// process. A key ("DSN|KEY") holds its next value and the values handed out
// and not yet consumed; a value is reserved by an owner (peer IP, origin
// port, origin thread), then confirmed (consumed) or rolled back (free again,
// handed out before the next value). Owners can also lock numbering names.
//
// Locking: csNumbering guards the keys and the update sequence number;
// csLockedNames guards the name locks; the two are never held together.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"

class TMemoryStream;

// Return codes of the numbering operations.
enum : msint16 {
  NUM_OK = 0,
  NUM_PARAMETERS = -2,  // missing argument or refused name / value
  NUM_NOT_FOUND = -11,
  NUM_EXISTS = -12,
  NUM_EXHAUSTED = -13,  // the sequence has no next value left
  NUM_HELD = -14,
  NUM_VALUE_EXISTS = -15,
  NUM_UNKNOWN_COMMAND = -52
};

// Longest name kept; longer names are refused.
constexpr size_t kNumberingNameMax = 254;

// The successor of `value` by the increment rule: digits 0-9 then A-Z in one
// position, carries through blanks. Answers true when the carry ran off the
// first position (the sequence wrapped).
bool NumberingIncrement(const std::string& value, std::string& out, bool lowAfterZ = false);

struct tNumberOwner {
  std::string ip;  // at most 15 characters; empty marks a free entry
  msuint16 port = 0;
  msuint thread = 0;
  bool Same(const tNumberOwner& o) const { return port == o.port && thread == o.thread && ip == o.ip; }
};

struct tNumberUsed {
  std::string value;
  tNumberOwner owner;
  bool Free() const { return owner.ip.empty(); }
};

// A locked numbering name and its holder.
struct rLockReg {
  std::string name;
  tNumberOwner owner;
};

struct tNumberKey {
  std::string name;
  std::string next;
  std::vector<tNumberUsed> used;  // in the order handed out
  bool HasReserved() const;
};

class tNumbering {
 public:
  tNumbering() = default;
  tNumbering(const tNumbering&) = delete;
  // Where refusals are reported (tag, text); none: not reported.
  using tLog = std::function<void(const char* tag, const std::string& text)>;
  void SetLog(tLog log) { log_ = std::move(log); }
  tNumbering& operator=(const tNumbering&) = delete;
  // With the status display on, every operation logs the keys after it.
  void SetShowStatus(bool on) { showStatus_ = on; }

  // The keys with their next and free values (at most 1024 entries a key),
  // headed by `oper` and the values it names (either may be null). Only
  // with the status display on and a key there.
  void PrintNumberingStatus(const char* oper, const char* value = nullptr, const char* newValue = nullptr);

  msint16 CreateNum(const std::string& name, const std::string& initial);
  msint16 GetNum(const tNumberOwner& owner, const std::string& name, std::string& value);
  msint16 ConfirmNum(const tNumberOwner& owner, const std::string& name, const std::string& value);
  msint16 RollBackNum(const tNumberOwner& owner, const std::string& name, const std::string& value);
  msint16 ReleaseNumbering(const tNumberOwner& owner);
  void GetUsedNum(const std::string& dsn, std::vector<std::string>& out);
  void GetFreeNum(const std::string& dsn, std::vector<std::string>& out);
  msint16 ChangeFreeNum(const std::string& name, const std::string& value);
  msint16 ChangeUsedNum(const std::string& name, const std::string& value, const std::string& newValue);
  msint16 DeleteNum(const std::string& name);
  msint16 LockName(const tNumberOwner& owner, const std::string& name);
  msint16 UnlockName(const tNumberOwner& owner, const std::string& name);
  // Appends "ip\nport\nthread\n" of the holder when the name is locked.
  void IsLockName(const std::string& name, std::string& holder);

  // The numbering commands 14 to 26; the reply text as the commands give
  // it. Any other code answers NUM_UNKNOWN_COMMAND.
  msint16 Command(msint16 cmd, const std::string& args, std::string& reply);

  // Moves at the end of every changing operation.
  msint SeqId();

  // For the value files: a consistent copy, and the keys read at start-up.
  std::vector<tNumberKey> Snapshot();
  // The whole state for a mirror: int32 keys; per key string name, string
  // next value, int32 entries; per entry string owner IP (empty: free),
  // int32 port, handle thread, string value. Load replaces every key, all or
  // nothing: a cut or malformed stream answers false and changes nothing.
  void SaveStream(TMemoryStream& m);
  bool LoadStream(TMemoryStream& m);

  msint16 AddLoadedKey(const std::string& name, const std::string& next, const std::vector<std::string>& freeValues);
  size_t KeyCount();

 private:
  int Find(const std::string& name, bool& found) const;
  void Bump() { seqId_ = seqId_ == 2147483647 ? 0 : seqId_ + 1; }
  msint16 CreateLocked(const std::string& name, const std::string& initial, int* index);

  void Report(const char* tag, const std::string& text) const {
    if (log_) log_(tag, text);
  }
  void Status(const char* oper, const std::string& value) { PrintNumberingStatus(oper, value.c_str()); }
  tLog log_;
  bool showStatus_ = false;
  tCriticalSection csNumbering;
  std::vector<tNumberKey> keys_;  // sorted by name, bytes as unsigned
  msint seqId_ = 0;

  tCriticalSection csLockedNames;
  std::vector<rLockReg> lockedNames_;  // sorted by tRecordLockEngine::CompareLockNamesStr
};
