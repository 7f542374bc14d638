#include "lib_velmorix/lock/lockengine.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib_velmorix/numbering/numbering.h"

velmorix::tString tRecordLockEngine::GetAlterLockName(mscpchar file) {
  velmorix::tString name("#ALTERTABLE_");
  name << file;
  return name;
}

velmorix::tString tRecordLockEngine::GetOraCleanLockName(mscpchar pEnv) {
  velmorix::tString name("#ORACLEAN_");
  name << pEnv;
  return name;
}

int tRecordLockEngine::CompareLockNamesStr(const void* vItem1, const void* vItem2, void*) {
  const rLockReg* reg = static_cast<const rLockReg*>(vItem1);
  return velmorix::scmp(reg ? reg->name.c_str() : "", static_cast<const char*>(vItem2));
}

// ---- numbering as typed calls ------------------------------------------------------

namespace {

std::string Owner(mscpchar ip, msint port, mshandleT thread) {
  return std::string(ip ? ip : "") + "," + std::to_string(port) + "," + std::to_string(thread) + ",";
}

std::string Join(std::initializer_list<mscpchar> fields) {
  std::string s;
  bool first = true;
  for (mscpchar f : fields) {
    if (!first) s += ",";
    first = false;
    s += f ? f : "";
  }
  return s;
}

// The result code leads the answer ("code" or "code,value" or "code\n...").
msint16 LeadingCode(msint16 rc, const velmorix::tString& answer) {
  if (rc != 0) return rc;
  return msint16(atoi(answer.Str() ? answer.Str() : ""));
}

void Lines(const velmorix::tString& answer, std::vector<std::string>& out) {
  const std::string all(answer.Str() ? answer.Str() : "");
  size_t pos = all.find('\n');  // past the code line
  while (pos != std::string::npos && pos + 1 < all.size()) {
    const size_t end = all.find('\n', pos + 1);
    out.push_back(all.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1));
    pos = end;
  }
}

}  // namespace

msint16 tRecordLockEngine::CreateNum(mscpchar key, mscpchar initial) {
  velmorix::tString a;
  const msint16 rc = LockCommand(14, Join({key, initial}).c_str(), a, 0);
  return LeadingCode(rc, a);
}

msint16 tRecordLockEngine::GetNum(mscpchar ip, msint port, mshandleT thread, mscpchar key, velmorix::tString& value) {
  velmorix::tString a;
  const msint16 rc = LockCommand(15, (Owner(ip, port, thread) + (key ? key : "")).c_str(), a, 0);
  const msint16 code = LeadingCode(rc, a);
  const char* comma = a.Str() ? strchr(a.Str(), ',') : nullptr;
  value = code == 0 && comma ? comma + 1 : "";
  return code;
}

msint16 tRecordLockEngine::ConfirmNum(mscpchar ip, msint port, mshandleT thread, mscpchar key, mscpchar value) {
  velmorix::tString a;
  return LeadingCode(LockCommand(16, (Owner(ip, port, thread) + Join({key, value})).c_str(), a, 0), a);
}

msint16 tRecordLockEngine::RollBackNum(mscpchar ip, msint port, mshandleT thread, mscpchar key, mscpchar value) {
  velmorix::tString a;
  return LeadingCode(LockCommand(17, (Owner(ip, port, thread) + Join({key, value})).c_str(), a, 0), a);
}

msint16 tRecordLockEngine::GetUsedNum(mscpchar dsn, std::vector<std::string>& values) {
  velmorix::tString a;
  const msint16 code = LeadingCode(LockCommand(18, dsn ? dsn : "", a, 0), a);
  if (code == 0) Lines(a, values);
  return code;
}

msint16 tRecordLockEngine::GetFreeNum(mscpchar dsn, std::vector<std::string>& values) {
  velmorix::tString a;
  const msint16 code = LeadingCode(LockCommand(19, dsn ? dsn : "", a, 0), a);
  if (code == 0) Lines(a, values);
  return code;
}

msint16 tRecordLockEngine::ChangeFreeNum(mscpchar key, mscpchar value) {
  velmorix::tString a;
  return LeadingCode(LockCommand(20, Join({key, value}).c_str(), a, 0), a);
}

msint16 tRecordLockEngine::ChangeUsedNum(mscpchar key, mscpchar value, mscpchar newValue) {
  velmorix::tString a;
  return LeadingCode(LockCommand(21, Join({key, value, newValue}).c_str(), a, 0), a);
}

msint16 tRecordLockEngine::ReleaseNumbering(mscpchar dsn, mscpchar ip, msint port, mshandleT thread) {
  velmorix::tString a;
  return LeadingCode(LockCommand(22, (Owner(ip, port, thread) + (dsn ? dsn : "")).c_str(), a, 0), a);
}

msint16 tRecordLockEngine::NumberingLockName(mscpchar ip, msint port, mshandleT thread, mscpchar key) {
  velmorix::tString a;
  return LeadingCode(LockCommand(23, (Owner(ip, port, thread) + (key ? key : "")).c_str(), a, 0), a);
}

msint16 tRecordLockEngine::NumberingUnlockName(mscpchar ip, msint port, mshandleT thread, mscpchar key) {
  velmorix::tString a;
  return LeadingCode(LockCommand(24, (Owner(ip, port, thread) + (key ? key : "")).c_str(), a, 0), a);
}

msint16 tRecordLockEngine::DeleteNum(mscpchar key) {
  velmorix::tString a;
  return LeadingCode(LockCommand(25, key ? key : "", a, 0), a);
}

msint16 tRecordLockEngine::NumberingIsLockName(mscpchar ip, msint port, mshandleT thread, mscpchar key,
                                               velmorix::tString& holder) {
  velmorix::tString a;
  const msint16 rc = LockCommand(26, (Owner(ip, port, thread) + (key ? key : "")).c_str(), a, 0);
  holder = rc == 0 ? a : velmorix::tString("");
  return rc;
}
