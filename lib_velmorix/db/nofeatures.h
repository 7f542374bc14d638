// tNoFeatures: the answers of a database the server knows nothing of, to
// the entries a driver must state (db/driver.h, REQUIRED): no tables
// described, created, altered or emptied, no catalogue, no date
// conversion, no database numbering. For a connection class that serves SQL
// only (the generic ODBC driver) and for test doubles; a class names it on
// purpose and overrides what it does know. tBase is tDBConnection or a
// connection class built on it.
#pragma once

#include "lib_velmorix/db/dbconnection.h"

template <class tBase>
class tNoFeatures : public tBase {
 public:
  using tBase::tBase;
  msboolean CheckGrants() override { return false; }
  msboolean CheckDBCollation() override { return false; }
  tISAMFile* GetISAMFile(tCommBuffer*, tTableDefinition*, mshandleT) override { return nullptr; }
  msboolean DescribeTable(tTableDefinition*) override { return false; }
  msboolean DescribeIndexes(tTableDefinition*) override { return false; }
  void GetCatalog(velmorix::tString& query) override { query = ""; }
  msboolean GetObject(const char*, velmorix::tString&) override { return false; }
  msboolean GetTempSGDBTableName(velmorix::tString&) override { return false; }
  msboolean GetCreateColumn(velmorix::tString&, tField*, tTableDefinition*) override {
    return false;
  }
  void GetCreateTableTail(tTableDefinition*, velmorix::tString&) override {}
  void GetRecnoIndex(const char*, velmorix::tString& query, msboolean) override { query = ""; }
  msboolean ClearTable(const char*, msboolean) override { return false; }
  msboolean AlterTable(const char*, tAutoArray<tActionField>&, tTableDefinition*) override {
    return false;
  }
  msboolean isClobSupported() override { return false; }
  msboolean isAutoRecnoSupported() override { return false; }
  msboolean isNativeDateSupported() override { return false; }
  void ConvertDTOC(velmorix::tString&, const char*) override {}
  void ConvertCTOD(velmorix::tString& query, const char* value) override { query << value; }
  msboolean IsRecnoViolation(msint, const char*) override { return false; }
  msint64 GetInsertedRecno(tStatement*, tTableDefinition*) override { return -1; }
};
