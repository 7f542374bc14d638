#include "libraries/kov/source/kov/http_site.h"

namespace {
// Calls f(n, prefix) for the first `limit` path boundaries: each '/' (the
// text before it, "/" for the leading one) and the last character (the
// whole path, or the text before it when it is a '/').
template <class F>
void walkBoundaries(const std::string& path, size_t limit, F f) {
  size_t n = 0;
  for (size_t i = 0; i < path.size() && n < limit; ++i) {
    const bool last = i + 1 == path.size();
    if (path[i] == '/') {
      f(++n, i == 0 ? std::string("/") : path.substr(0, i));
      if (last && n < limit) f(++n, i == 0 ? std::string("/") : path.substr(0, i));
    } else if (last) {
      f(++n, path);
    }
  }
}
}  // namespace

HTTP_DYN_REQ* HTTP_Site::isDynamicReq(const std::string& p) {
  SWR__RLocker_t hold(&lock);
  return dynReqs.isDynamicReq(p);
}

HTTP_CORS* HTTP_Site::getCORS(const std::string& domain) {
  SWR__RLocker_t hold(&lock);
  return corsV.getCORS(domain);
}

HTTP_Site* HTTP_Sites::search(const std::string& path) {
  SRW__Locker_t hold(&lock);
  HTTP_Site* site = nullptr;
  walkBoundaries(path, maxSegments, [&](size_t, const std::string& prefix) {
    auto it = find(prefix);
    if (it != end()) site = it->second;
  });
  return site;
}

std::string HTTP_REDIRECTIONS::verifyPath(const std::string& path) {
  if (path.empty() || path == "/") return "/";
  std::string out = path[0] == '/' ? path : "/" + path;
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string HTTP_REDIRECTIONS::removeFieldsValues(const std::string& url) {
  size_t q = url.find('?');
  return q == std::string::npos ? url : url.substr(0, q + 1);
}

HTTP_Redirection* HTTP_REDIRECTIONS::search(std::string path) {
  SWR__RLocker_t hold(&lock);
  const std::string exact = removeFieldsValues(path);
  for (auto& [key, r] : *this)
    if (r && r->searchType == HRT_AS_IS && r->path == exact) return r;
  const std::string norm = verifyPath(path);
  HTTP_Redirection* best = nullptr;
  size_t bestCount = 0;
  for (auto& entry : *this) {
    // A named variable, not a structured binding: clang 14 cannot capture those.
    HTTP_Redirection* r = entry.second;
    if (!r || r->searchType != HRT_SUB_DOMAINS) continue;
    walkBoundaries(norm, r->segments, [&](size_t n, const std::string& prefix) {
      if (prefix == r->path && n > bestCount) {
        best = r;
        bestCount = n;
      }
    });
  }
  return best;
}
