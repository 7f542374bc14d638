// tAuditCustomFieldList: a session's audit custom fields, kept sorted by
// name (byte-wise, case-sensitive).
#pragma once

#include <map>
#include <string>

class tAuditCustomFieldList {
 public:
  std::map<std::string, std::string> fields;
};
