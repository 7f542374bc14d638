// Sites and redirections of an HTTP server: each site owns a path prefix of
// the request target; the redirection table sends some paths elsewhere. The
// caller fills both tables; the library only searches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "libraries/kov/source/kov/http_config.h"
#include "libraries/kov/source/kov/lock.h"

enum KOV_REQUEST_TYPE : int { KOV_REST = 0 };

class HTTP_Site {
 public:
  enum SITE_TYPE { STATIC = 0, APLICATION = 1 };
  virtual ~HTTP_Site() = default;

  // Both take the site's lock, then the list's own.
  HTTP_DYN_REQ* isDynamicReq(const std::string& path);
  HTTP_CORS* getCORS(const std::string& domain);

  SITE_TYPE type = STATIC;
  std::string name;
  std::string path;
  std::string proxyPath;
  DEFPAGE_V defaultPage;
  METHODS_V methods;
  std::string hostName;
  void* userData = nullptr;
  HTTP_DYN_REQ_V dynReqs;
  HTTP_CORS_V corsV;
  std::string rootPath;
  std::string xFrameOptions;
  bool allowUpload = false;  // sliced uploads into rootPath + "upload/"
  bool lIsSPA = false;
  bool hsts = false;
  uint64_t hstsMaxAge = 0;
  bool hstsIncludeSubDomains = false;
  KOV_REQUEST_TYPE requestType = KOV_REST;
  SRW__Lock_t lock;
  bool xRobotsTag = false;
};

// Site path (the whole prefix, "/" or "/app") to site.
class HTTP_Sites : public std::map<std::string, HTTP_Site*> {
 public:
  virtual ~HTTP_Sites() = default;
  // The site of the deepest prefix found within maxSegments path boundaries.
  HTTP_Site* search(const std::string& path);
  size_t maxSegments = 0;
  SRW__Lock_t lock;
};

enum HTTP_REDIRECTION_TYPE { HRT_SIMPLE_REDIRECTION = 0, HRT_HSTS = 1 };
enum HTTP_SEARCH_TYPE { HRT_AS_IS = 0, HRT_SUB_DOMAINS = 1 };

struct HTTP_Redirection {
  size_t segments = 0;
  HTTP_REDIRECTION_TYPE redirectionType = HRT_SIMPLE_REDIRECTION;
  HTTP_SEARCH_TYPE searchType = HRT_AS_IS;
  std::string path;
  std::string destination;
};

// The key only orders the entries; matching uses each entry's path.
class HTTP_REDIRECTIONS : public std::map<std::string, HTTP_Redirection*> {
 public:
  virtual ~HTTP_REDIRECTIONS() = default;
  HTTP_Redirection* search(std::string path);
  static std::string verifyPath(const std::string& path);
  static std::string removeFieldsValues(const std::string& url);
  SRW__Lock_t lock;
};
