// Session options: the named option request, the maximum string size, and
// the client-cache switch. Nothing here is written to the configuration.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

// Sent to the client as a list only. ConfigOption dispatches on its own comparisons, so a new
// option has to be added in both places.
const char* const kOptionList[] = {
    "ALL_CONFIG_OPTIONS",     "SETUSEROWSTAMP=ON|OFF", "GETUSEROWSTAMP",
    "SETAUTOSTAMP=ON|OFF",    "GETAUTOSTAMP",          "SETMEMOINQUERY=ON|OFF",
    "GETMEMOINQUERY",         "SETUSEROWINSDT=ON|OFF", "GETUSEROWINSDT",
    "SETAUTOINSDT=ON|OFF",    "GETAUTOINSDT",          "SETALTERSTRUCTONLINE=ON|OFF",
    "GETALTERSTRUCTONLINE",   "BEGIN_DDL_TRANSACTION", "END_DDL_TRANSACTION",
    "IS_DDL_TRANSACTION",     "ZQSOFTREFRESH=ON|OFF",  "GETZQSOFTREFRESH",
    "GETTEMPNAME=<TABLE>",    "SETAUTORECNO=ON|OFF",   "GETAUTORECNO",
    "SETTEMPKEEPALIVE=<NNN>", "SETUUIDFIELDS=<XXX,...>", "SETUUIDFIELDSNC=<XXX,...>",
    "LISTUUIDFIELDS=<TABLE>", "GETVIEWENABLED",        "SETVIEWENABLED=ON|OFF",
    "SETNEWUUIDPK=<XXX,...>", "SETNEWUUIDFK=<XXX,...>", "LISTNEWUUID=<TABLE>"};

std::mutex crConfigOpList;
tString aConfigOpList;  // the joined list, made by the first request

// The mutex covers the first build, when two sessions may ask at once. The reference is used after
// the lock is released, which works because the filled list is not changed again.
const tString& AllOptions() {
  std::lock_guard<std::mutex> g(crConfigOpList);
  if (aConfigOpList.Len() == 0)
    for (const char* o : kOptionList) {
      if (aConfigOpList.Len() > 0) aConfigOpList += ";";
      aConfigOpList += o;
    }
  return aConfigOpList;
}

const char* OnOff(msboolean b) { return b ? "ON" : "OFF"; }

// ON -> 1, OFF -> 0, anything else -> -1.
int Switch(const tString& value) {
  // Works on a trimmed, upper-case copy, so " on " counts as ON, while "1" or "TRUE" give -1.
  tString v(value);
  v.Trim();
  v.Upper();
  if (v == "ON") return 1;
  if (v == "OFF") return 0;
  return -1;
}

tString Normal(const tString& value) {
  tString v(value);
  v.Trim();
  v.Upper();
  return v;
}

}  // namespace

// Cuts at the first "=", so "GETTEMPNAME=A=B" gives the name GETTEMPNAME and the value "A=B". Text
// that starts with "=" is taken whole as the name, without a value. Only the name is trimmed and
// put in upper case; the value stays as sent, and its users normalise it where they need to.
static void SplitOption(const tString& text, tString& name, tString& value, msboolean& hasValue) {
  const char* s = text.Str();
  const char* eq = strchr(s, '=');
  hasValue = eq && eq != s;
  if (!hasValue) {
    name = text;
  } else {
    name = "";
    name.Concat(s, msint(eq - s));
    value = eq + 1;
  }
  name.Trim();
  name.Upper();
}

// Expects the name in upper case, as SplitOption leaves it. The result is reported in the answer
// text alone, and a name that matches no branch leaves that text empty.
void tDBServer::ConfigOption(const tString& name, const tString& value, msboolean hasValue, tString& answer) {
  tDBConnection* c = pDbConnection;
  answer = "";
  if (name == "ALL_CONFIG_OPTIONS") {
    answer = AllOptions();
    return;
  }
  // The option list needs no connection and is answered above; the branches below use c without
  // testing it again.
  if (!c) return;
  // A switch with an optional capability; set(on) applies it.
  auto setSwitch = [&](msboolean capable, auto set) {
    // Capability is tested before the value, so a bad value for an unsupported feature is answered
    // NOT_SUPPORTED, not INVALID_OPTION.
    if (!capable) {
      answer = "NOT_SUPPORTED";
      return;
    }
    const int on = Switch(value);
    if (on < 0) {
      answer = "INVALID_OPTION";
      return;
    }
    set(on == 1);
    answer = "OK";
  };
  if (name == "SETUSEROWSTAMP") setSwitch(c->isRowStampSupported(), [&](bool on) { c->bUseRowStamp = on; });
  else if (name == "GETUSEROWSTAMP") answer = OnOff(c->bUseRowStamp);
  else if (name == "SETAUTOSTAMP") setSwitch(c->isRowStampSupported(), [&](bool on) { c->bAutoStamp = on; });
  else if (name == "GETAUTOSTAMP") answer = OnOff(c->bAutoStamp);
  else if (name == "SETMEMOINQUERY") setSwitch(true, [&](bool on) { bMemoInQuery = on; });
  else if (name == "GETMEMOINQUERY") answer = OnOff(bBindLobFields || bMemoInQuery);
  else if (name == "SETUSEROWINSDT") setSwitch(c->isRowInsDtSupported(), [&](bool on) { c->bUseRowInsDt = on; });
  else if (name == "GETUSEROWINSDT") answer = OnOff(c->bUseRowInsDt);
  else if (name == "SETAUTOINSDT") setSwitch(c->isRowInsDtSupported(), [&](bool on) { c->bAutoInsDt = on; });
  else if (name == "GETAUTOINSDT") answer = OnOff(c->bAutoInsDt);
  else if (name == "SETALTERSTRUCTONLINE") {
    // Does not go through setSwitch: the value must be exactly ON or OFF, so "on" is invalid here,
    // and a connection without the capability also has the session flag cleared.
    if (!c->CanAlterStructOnline()) {
      bAlterOnline = false;
      answer = "NOT_SUPPORTED";
    } else if (value == "ON" || value == "OFF") {
      bAlterOnline = value == "ON";
      answer = "OK";
    } else {
      answer = "INVALID_OPTION";
    }
  } else if (name == "GETALTERSTRUCTONLINE") {
    answer = c->CanAlterStructOnline() ? OnOff(bAlterOnline) : "NOT_SUPPORTED";
  } else if (name == "BEGIN_DDL_TRANSACTION") {
    BeginDDLTransaction(answer);
  } else if (name == "END_DDL_TRANSACTION") {
    EndDDLTransaction(answer);
  } else if (name == "IS_DDL_TRANSACTION") {
    IsDDLTransaction(answer);
  } else if (name == "ZQSOFTREFRESH") setSwitch(true, [&](bool on) { isSoftRefresh = on; });
  else if (name == "GETZQSOFTREFRESH") answer = OnOff(isSoftRefresh);
  else if (name == "GETTEMPNAME") {
    if (!hasValue || value.Len() == 0) {
      answer = "ERROR_ARGUMENT_MISSING";
    } else if (value == "%SHTMP%") {
      answer = sSharedTempName;
    } else if (c->isTempTableName(value)) {
      // Drops the leading character before the lookup. temp is both input and result:
      // GetTempSGDBTableName rewrites it to the name the database uses.
      tString temp(value.Str() + 1);
      answer = c->GetTempSGDBTableName(temp) ? temp : tString("ERROR_UNSUPPORTED");
    } else {
      answer = "ERROR_INVALID_NAME";
    }
  } else if (name == "SETAUTORECNO") setSwitch(c->isAutoRecnoSupported(), [&](bool on) { c->SetUseAutoRecno(on); });
  else if (name == "GETAUTORECNO") answer = OnOff(c->isUseAutoRecno());
  else if (name == "SETTEMPKEEPALIVE") {
    if (!hasValue) {
      answer = "ERROR_ARGUMENT_MISSING";
    } else {
      // atoi reads the leading digits, so "90s" sets 90 and text without a number sets 0. The
      // reply repeats the number that was used, which lets the client notice.
      const msint seconds = atoi(value.Str());
      SetKeepAliveTimeout(seconds);
      answer.sprintf("OK - SETTEMPKEEPALIVE TO %d", int(seconds));
    }
  } else if (name == "SETUUIDFIELDS" || name == "SETUUIDFIELDSNC" || name == "SETNEWUUIDPK" ||
             name == "SETNEWUUIDFK") {
    // The two UUID families have separate capabilities: the plain lists ask isRowUUIDSupported,
    // the NEWUUID lists isRowNewUUIDSupported.
    const msboolean plain = name == "SETUUIDFIELDS" || name == "SETUUIDFIELDSNC";
    if (!(plain ? c->isRowUUIDSupported() : c->isRowNewUUIDSupported())) {
      answer = "NOT_SUPPORTED";
      return;
    }
    // The whole list is put in upper case at once. hasValue is not consulted, so an option sent
    // without "=" passes an empty list on.
    const tString list = Normal(value);
    if (name == "SETUUIDFIELDS") c->SetUUIDFields(list.Str());
    else if (name == "SETUUIDFIELDSNC") c->SetUUIDFields_NC(list.Str());
    else if (name == "SETNEWUUIDPK") c->SetNewUUIDFieldsPK(list.Str());
    else c->SetNewUUIDFieldsFK(list.Str());
    answer = "OK";
  } else if (name == "LISTUUIDFIELDS" || name == "LISTNEWUUID") {
    const msboolean plain = name == "LISTUUIDFIELDS";
    if (!(plain ? c->isRowUUIDSupported() : c->isRowNewUUIDSupported())) {
      answer = "NOT_SUPPORTED";
      return;
    }
    const tString table = Normal(value);
    if (plain) c->ListUUIDFields(table.Str(), answer);
    else c->ListNewUUIDFields(table.Str(), answer);
  } else if (name == "GETVIEWENABLED") answer = OnOff(c->GetViewEnabled());
  else if (name == "SETVIEWENABLED") setSwitch(true, [&](bool on) { c->SetViewEnabled(on); });
}

// The option text of requests 251 and 252, read whole with the reply
// started; false when the request was short (answered -86).
msboolean tDBServer::ReadOption(tString& name, tString& value, msboolean& hasValue) {
  tString text;
  ReadText(text);
  if (RequestShort()) return false;
  // Request and reply share commbuffer, so Reset must follow the last read. A short request
  // returns before it, which keeps the answer already written.
  commbuffer->Reset();
  SplitOption(text, name, value, hasValue);
  return true;
}

void tDBServer::ROP_CONFIG() {
  tString name, value, answer;
  msboolean hasValue = false;
  if (!ReadOption(name, value, hasValue)) return;
  ConfigOption(name, value, hasValue, answer);
  // The return code is 0 even for a refused or unknown option; the client has to read the text to
  // learn the outcome.
  commbuffer->WriteRet(0);
  commbuffer->WriteString(answer);
}

// Answers one byte: 0 when the option is not 1 or the size is below one MiB, otherwise 1. A 1 does
// not say that the limit was raised, since the cap or the present size may leave it as it was.
void tDBServer::ROP_SETCONFIG() {
  msbyte option = 0;
  tString value;
  commbuffer->ReadByte(option);
  ReadText(value);
  if (RequestShort()) return;
  commbuffer->Reset();
  // The client sends bytes and whole MiB are kept: 5000000 / 1048576 gives 4, and 1000000 gives 0,
  // which is refused.
  const msint64 mib = option == 1 ? msint64(atoll(value.Str())) / 1048576 : 0;
  if (mib <= 0) {
    commbuffer->WriteByte(0);
    return;
  }
  {
    ZIXWAIT(this);
    // Never past the server's own limit: a client must not make the worker
    // accept strings larger than the configuration allows.
    msint64 cap = StringLimitBytes(Read(kMaxStringSize));
    // If the present size is already above the configured limit, the cap moves up to it; want then
    // cannot exceed the present size and nothing changes.
    if (cap < msint64(glbMaxStringSize)) cap = glbMaxStringSize;
    // Adds 1024 bytes to the whole MiB: 4 becomes 4194304 + 1024 = 4195328. The shift cannot
    // overflow, because mib came from dividing a 64-bit number by the same factor.
    msint64 want = (mib << 20) | 1024;
    if (want > cap) want = cap;
    // The size only grows, as it is shared by the whole process and other sessions may rely on it.
    // The upper bound keeps the cast to int within range: 2047 MiB still fits, 2048 does not.
    if (msint64(glbMaxStringSize) < want && want < 0x7FFFFFFF) {
      glbMaxStringSize = int(want);
      tString text;
      text.sprintf(msTr("MaxStringSize set to %ld!\n"), long(want));
      if (pDbConnection) pDbConnection->ShowWarning("tDBServer::ROP_SETCONFIG", text.Str());
    }
  }
  commbuffer->WriteByte(1);
}

void tDBServer::ROP_APICACHE() {
  tString name, value, answer;
  msboolean hasValue = false;
  if (!ReadOption(name, value, hasValue)) return;
  // The value is compared as sent, so "on" is not accepted. Anything unrecognised leaves the
  // switch alone and gets the return code without a text, whereas ROP_CONFIG writes its text even
  // when empty.
  if (name == "SET_CACHE" && hasValue && (value == "ON" || value == "OFF")) {
    bDBClientCache = value == "ON";
    answer = bDBClientCache ? "OK - SET_CACHE=ON" : "OK - SET_CACHE=OFF";
  }
  commbuffer->WriteRet(0);
  if (answer.Len() > 0) commbuffer->WriteString(answer);
}
