// The record that configures the HTTP layer of a listener or connection. The
// caller owns and fills it (there are no defaults of the library's own); the
// layer keeps a pointer and never changes it, so it must outlive every handle
// whose stack uses it.
#pragma once

#include <cstddef>
#include <string>

#include "libraries/kov/source/kov/http_config.h"
#include "libraries/kov/source/kov/http_site.h"

struct HTTP_Parms {
  enum OPTIONS_PROCESS { USE_BOTH = 0, USE_DYNREQ = 1, USE_PARMS = 2 };
  virtual ~HTTP_Parms() = default;

  std::string hostName;
  std::string charset;
  SRVPAGEEXT_V serverPageExt;
  METHODS_V methods;
  HTTP_Status_t* httpStatus = nullptr;  // must be set before use
  HTTP_Sites sites;
  HTTP_REDIRECTIONS redirections;
  HTTP_DYN_REQ_V dynReqs;
  Content_Types_s contentTypes;
  STR_KEY_VALUE_MAP fixedHeaderValues;
  bool partialMessage = false;
  bool sendInflated = false;
  size_t chunkSize = 0;
  bool xRobotsTag = false;
  OPTIONS_PROCESS optionsProcess = USE_BOTH;
  bool withETags = false;
  bool onlyHostnames = false;
  bool withMethodOptions = false;
  int maxHeadersSize = 0;   // 0: no limit
  int maxBodySize = 0;      // 0: no limit
  int maxUrlSize = 0;       // 0: no limit
  int maxRequestTime = 0;   // seconds; 0 or less: no limit
  int inactiveTimeOut = 0;  // seconds
  size_t maxRequests = 0;   // 0: no limit
};
