// The Informix check-up: its block of the report (alteration settings, memo
// type, hint, database locale), then the ODBC and generic sections, then the
// MSCHARINDEX procedure the cursor's substring tests call; the grant and
// locale answers of the generic section.
#include <cstring>

#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/informix/informixconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/informix/informixsettings.h"

using velmorix::tString;

namespace {
// The position (from 1) of the first text in the second from nStart, 0 when
// absent or either is empty; the sentinel makes trailing blanks count.
const char* const kCharIndexLines[] = {
    "Create procedure MSCHARINDEX (sExpr1 varchar(255), sExpr2 varchar(255),nStart integer "
    "default 1 )",
    "Returning  Integer ;",
    "Define J integer;",
    "Define Len1 Integer;",
    "Define Len2 Integer;",
    "Define sExprA varchar(255);",
    "Define sExprB varchar(255);",
    "Let sExprA = sExpr1 || '#';",
    "Let sExprB = sExpr2 || '#';",
    "Let Len1 = CHAR_LENGTH(sExprA) -1;",
    "Let Len2 = CHAR_LENGTH(sExprB) -1;",
    "IF Len1 = 0 or Len2 = 0 then",
    "  Return 0;",
    "End If",
    "For J = nStart TO Len2",
    "  IF sExpr1 = Substr(sExpr2 , J, Len1) then",
    "     Exit For;",
    "  End if",
    "End For",
    "IF J > len2 then",
    "  Let j= 0;",
    "End If",
    "Return J;",
    "end procedure;",
};
}  // namespace

msboolean tInformixConnection::InitialCheckUp(tString& report) {
  const msboolean force = ReadIni(kIfxForceAlterTable);
  const msboolean clean = ReadIni(kIfxCleanAddFields);
  AppendCheckUpBanner(report, "INFORMIX", sDbEnvironment.Str());
  report << "\n";
  tString alter;
  alter.sprintf(msTr("ZQALTER using ForceAlterTable [%i] CleanAddFields [%i]\n"), force ? 1 : 0,
                clean ? 1 : 0);
  report << alter;
  report << msTr("Memo Field ...: ") << (bMemoAsByte ? "BYTE" : "TEXT") << "\n";
  report << msTr("ZQALTER Multi-Thread EXCLUSIVE using Critical Section.\n");
  report << msTr("Use First Hint: ") << (ReadIni(kIfxUseHint) ? "YES" : "NO")
         << "\n";
  report << msTr("DB Collation..: ") << (GetDBCollation() ? sCollation : tString("UNKNOWN"))
         << "\n";
  report << msTr("-----------------------------------------------------------\n\n");
  const msboolean ok = tODBCConnection::InitialCheckUp(report);
  if (!ok || bReadOnlyConn || SPExist("MSCHARINDEX")) return ok;
  tString proc;
  for (const char* line : kCharIndexLines) proc << line << "\n ";
  return Exec(proc.Str(), "tInformixConnection::Connect");
}

msboolean tInformixConnection::CheckGrants() {
  tString q("SELECT USERNAME FROM SYSUSERS WHERE USERNAME = ");
  q << SqlQuote(sDbUserName.Str()) << " AND USERTYPE IN ";
  q.Lower();
  q << "('D', 'R')";
  return QueryRow(q.Str(), "tInformixConnection::CheckGrants");
}

msboolean tInformixConnection::GetDBCollation() {
  tString site;
  if (!QueryRow("SELECT SITE FROM SYSTABLES WHERE TABID = 90", "tInformixConnection::GetDBCollation",
                &site))
    return false;
  site.Trim();
  site.Upper();
  sCollation = site;
  return true;
}

msboolean tInformixConnection::CheckDBCollation() {
  const char* c = sCollation.Str();
  const char* cp = strstr(c, "1252");
  return strncmp(c, "EN_US", 5) == 0 && cp && cp > c;
}
