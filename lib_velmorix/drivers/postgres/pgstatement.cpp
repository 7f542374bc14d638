// Stored-procedure calls and the escape form of binary data of the
// PostgreSQL statement.
#include "lib_velmorix/drivers/postgres/pgstatement.h"

#include <cstring>
#include <memory>
#include <vector>

#include "lib_base/translate.h"
#include "lib_velmorix/odbc/odbcproc.h"

using velmorix::tString;

namespace {
// Runs a stored procedure and turns the first row it returns into output fields; separately,
// decodes escaped binary text. SPExec checks, describes and calls in that order and stops at the
// first step that fails, while a call without a row succeeds and adds no outputs.
int Octal(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }
}  // namespace

void tPostgresStmt::AdjustOctet(char* data, msint& length) {
  const char* in = data;
  char* out = data;
  // Decoding in place works because an escape is longer than the byte it yields: \101B becomes AB,
  // with length 3. Octal gives -1 for the final NUL, which ends the test before it reads past the
  // text.
  while (*in) {
    if (in[0] == '\\' && in[1] == '\\') {
      *out++ = '\\';
      in += 2;
    } else if (in[0] == '\\' && Octal(in[1]) >= 0 && Octal(in[2]) >= 0 && Octal(in[3]) >= 0) {
      *out++ = char(Octal(in[1]) * 64 + Octal(in[2]) * 8 + Octal(in[3]));
      in += 4;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  length = msint(out - data) + 1;
}

msint16 tPostgresStmt::SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& inputs,
                              tAutoArray<tDATAField>& outputs) {
  const char* routine = "tPostgresStmt::SPExec";
  if (!SPCallAllowed(name, nullptr, routine)) return kQueryFailed;
  // The schema plays no part: functions are found through the search path.
  std::vector<std::unique_ptr<tODBCParam>> params;
  if (!DescribeSPParams(name, nullptr, params)) return kQueryFailed;
  if (const msint16 code = CallReturningRow(name, params, inputs, routine, false)) return code;
  if (!Fetch()) return 0;
  for (msint i = 0; i < FieldCount(); ++i) {
    const DATAField& f = FieldList()[i];
    switch (f.field_type) {
      case 'C':
      case 'V': {
        tString v = FieldAsString(i);
        msint len = f.field_len > 1 ? f.field_len - 1 : 1;
        if (v.Len() > len) len = v.Len();
        auto* out = new tCharField(f.field_name, 'C', len);
        out->SetText(v.Str());
        outputs.Add(out);
        break;
      }
      case 'I':
        outputs.Add(new tIntegerField(f.field_name, 'I', 15, msint(FieldAsDouble(i))));
        break;
      case 'N':
      case 'R':
        outputs.Add(new tNumericField(f.field_name, 'N', 15, 8, FieldAsDouble(i)));
        break;
      // Other types add nothing, so outputs can hold fewer entries than the row has columns.
      default:
        break;
    }
  }
  return 0;
}
