// SQL replay capture: the client switches the capture of its session's
// trace on and off and reads the captured records back in blocks.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

// Size in characters after which GETBLOCK stops adding records. It is tested after a whole record
// is appended, so a block can exceed it: at 12000 characters a record of 500 still goes in, and
// the block ends at 12500.
constexpr int kBlockLimit = 12288;

// Returns the session's user information with tabs turned into line ends, so each part stands on
// its own line. It uses props unchecked; ROP_SQLREPLAY tests it for null first.
tString Details(tDBProperties* props) {
  tString info;
  props->GetUserInfoStr(info);
  std::string s(info.Str());
  for (char& c : s)
    if (c == '\t') c = '\n';
  return tString(s.c_str());
}

tString TimerLine(tDBProperties* props) {
  char line[96];
  snprintf(line, sizeof line, "[INFO] SQLReplay Trace Timer ( %.0f) s.\r\n", props->GetSqlReplayTimer());
  return tString(line);
}

}  // namespace

void tDBServer::ROP_SQLREPLAY() {
  msbyte sub = 0;
  msint16 len = 0;
  commbuffer->ReadByte(sub);
  commbuffer->ReadInt16(len);
  // A negative or oversized length names no text: the request is refused.
  const msboolean bad = commbuffer->ReadFailed() || len < 0 || len > commbuffer->Remaining();
  // The extra zero byte ends the text, because tString is built from a C string. A refused request
  // still gets this one byte and so yields an empty text.
  std::vector<char> raw(size_t(bad ? 0 : len) + 1, '\0');
  if (!bad && len > 0) commbuffer->ReadBuffer(raw.data(), len);
  const tString text(raw.data());
  commbuffer->Reset();
  tDBProperties* props = pDbProperties;
  if (bad || sub != 'n' || !props) {
    commbuffer->WriteString("");
    return;
  }
  tTraceServer* replay = props->GetSqlReplayServer();
  tString connId;
  if (pDbConnection) pDbConnection->DbConnId(connId);
  tString reply;
  const char* t = text.Str();
  if (text.Len() == 0) {
    reply = "SQLREPLAY";
  } else if (strcasecmp(t, "ON") == 0) {
    if (!props->IsSqlReplay()) {
      // Capture is switched on before the begin marker is sent, and off only after the end marker,
      // so both markers fall inside the capture. A repeated ON or OFF sends no second marker but
      // gets the same answer.
      props->SetSqlReplay(true);
      tString marker("-- Begin AdvSQLReplay at ");
      marker += Details(props);
      replay->SendSQLReplay("SET_ADVSQLREPLAY_ON", 0, marker.Str(), connId.Str());
    }
    reply = "ON";
  } else if (strcasecmp(t, "OFF") == 0) {
    if (props->IsSqlReplay()) {
      tString marker("-- EndSQLReplay at ");
      marker += Details(props);
      marker += "\r\n";
      props->CallInfoStr(marker);
      marker += "\r\n";
      marker += TimerLine(props);
      replay->SendSQLReplay("SET_ADVSQLREPLAY_OFF", 0, marker.Str(), connId.Str());
      props->SetSqlReplay(false);
    }
    reply = "OFF";
  } else if (strcasecmp(t, "COUNT") == 0) {
    char n[24];
    snprintf(n, sizeof n, "%d", replay->GetCount());
    reply = n;
  } else if (strcasecmp(t, "GETBLOCK") == 0) {
    double elapsed = 0;
    tString query, routine, call, sid;
    while (replay->GetSQLReplay(elapsed, query, routine, call, sid)) {
      // A form feed separates records. Each one reads thread|sid|call|seconds|routine|query, for
      // example 41|7|3|0.125|Open|SELECT 1. The query stands last, so a bar inside it does not
      // shift the other fields.
      if (reply.Len() > 0) reply += '\f';
      char head[64];
      snprintf(head, sizeof head, "%ld|", long(props->ThreadID()));
      reply += head;
      reply += sid;
      reply += "|";
      reply += call;
      snprintf(head, sizeof head, "|%.3f|", elapsed);
      reply += head;
      reply += routine;
      reply += "|";
      reply += query;
      if (reply.Len() > kBlockLimit) {
        // A form feed at the end of the block tells the client that more records wait and GETBLOCK
        // should be sent again.
        if (replay->GetCount() > 0) reply += '\f';
        break;
      }
    }
  } else if (strcasecmp(t, "TRACEUSERINFO") == 0) {
    reply = "-- Current connection running at ";
    reply += Details(props);
    reply += "\r\n";
    props->CallInfoStr(reply);
    reply += "\r\n";
    if (props->IsSqlReplay()) reply += TimerLine(props);
    replay->SendSQLReplay("GET_ADVSQLREPLAY_INFO", 0, reply.Str(), connId.Str());
  } else if (strcasecmp(t, "CLEAR") == 0) {
    replay->Clear();
    reply = "CLEAR";
  }
  // An unknown command matches no branch and is answered with an empty string, as a refused
  // request is.
  commbuffer->WriteString(reply);
}
