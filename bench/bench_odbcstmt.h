// A prepared statement sent by direct ODBC, for the sides that replay the
// statements the product runs for an operation (read from the database's
// statement log).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>

class tOdbcStmt {
 public:
  // No connection (no PgBouncer in this run): a statement that is never run.
  tOdbcStmt(SQLHDBC dbc, const std::string& sql) {
    if (!dbc) return;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    ok = SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS));
    if (!ok) fprintf(stderr, "prepare failed: %s\n", sql.c_str());
  }
  ~tOdbcStmt() { SQLFreeHandle(SQL_HANDLE_STMT, st); }
  void Text(int i, char* value, SQLLEN len) {
    lens[i] = len;
    SQLBindParameter(st, SQLUSMALLINT(i), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, SQLULEN(len), 0, value, len,
                     &lens[i]);
  }
  // Text ended by its NUL, the column size the server gives it.
  void TextNts(int i, char* value, SQLULEN size) {
    lens[i] = SQL_NTS;
    SQLBindParameter(st, SQLUSMALLINT(i), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, size, 0, value, 0, &lens[i]);
  }
  void Int(int i, SQLINTEGER* value) {
    lens[i] = 0;
    SQLBindParameter(st, SQLUSMALLINT(i), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, &lens[i]);
  }
  void Double(int i, double* value) {
    lens[i] = 0;
    SQLBindParameter(st, SQLUSMALLINT(i), SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, value, 0, &lens[i]);
  }
  // A record number as the server hands it over where the driver sends text:
  // an integer for a double parameter.
  void Recno(int i, SQLBIGINT* value) {
    lens[i] = 0;
    SQLBindParameter(st, SQLUSMALLINT(i), SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_DOUBLE, 8, 0, value, 0, &lens[i]);
  }
  // Executes and fetches every row into one text column: the rows fetched.
  int Run() {
    if (!SQL_SUCCEEDED(SQLExecute(st))) return -1;
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    int rows = 0;
    if (cols > 0) {
      SQLBindCol(st, 1, SQL_C_CHAR, first, sizeof first, &firstLen);
      while (SQL_SUCCEEDED(SQLFetch(st))) ++rows;
    }
    SQLFreeStmt(st, SQL_CLOSE);
    return rows;
  }
  // A text sent unprepared on a statement handle of its own, fetched the
  // same way, the handle freed after: how the server sends a statement with
  // its values in the text. The rows fetched.
  static int RunDirect(SQLHDBC dbc, const std::string& sql) {
    if (!dbc) return -1;
    SQLHSTMT h = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h);
    int rows = -1;
    if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
      char col[64];
      SQLLEN len = 0;
      SQLBindCol(h, 1, SQL_C_CHAR, col, sizeof col, &len);
      for (rows = 0; SQL_SUCCEEDED(SQLFetch(h));) ++rows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return rows;
  }
  bool ok = false;
  char first[64] = "";

 private:
  SQLHSTMT st = nullptr;
  SQLLEN lens[8] = {};
  SQLLEN firstLen = 0;
};
