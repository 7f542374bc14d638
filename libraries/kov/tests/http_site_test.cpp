/*
 * Checks how a request path finds its site, its redirection, its dynamic entry and its
 * cross-origin entry, and how paths and URLs are brought to normal form. The tables hold plain
 * pointers to objects on the test's stack, so a result is compared by address and the objects must
 * outlive the searches. The lock test runs each search on a second thread while the test thread
 * holds the lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "libraries/kov/source/kov/http_site.h"

TEST(HttpSites, DeepestPrefixWithinTheBoundaryLimitWins) {
  HTTP_Site root, app;
  HTTP_Sites sites;
  sites["/"] = &root;
  sites["/app"] = &app;
  struct Row {
    // Counts the boundaries a search may try. For "/app/x", 1 reaches "/" alone and gives the root
    // site, 2 reaches "/app", and 0 finds nothing. "/apple" falls to the root, because "/app" does
    // not end at a boundary there.
    size_t maxSegments;
    const char* path;
    HTTP_Site* want;
  } rows[] = {
      {1, "/app/x", &root},     {2, "/app/x.html", &app}, {5, "/apple", &root},
      {5, "/app", &app},        {5, "/app/", &app},        {0, "/app/x", nullptr},
      {5, "", nullptr},
  };
  for (auto& r : rows) {
    sites.maxSegments = r.maxSegments;
    EXPECT_EQ(sites.search(r.path), r.want) << r.path << " max " << r.maxSegments;
  }

  // Without a "/" entry nothing catches the rest, so a miss shows as null.
  HTTP_Sites only;
  only["/app"] = &app;
  only.maxSegments = 5;
  EXPECT_EQ(only.search("/ap"), nullptr);
  EXPECT_EQ(only.search("/app"), &app);
  EXPECT_EQ(only.search("/app/"), &app);
}

TEST(HttpSites, SiteListsAreSearchedThroughTheSite) {
  HTTP_Site site;
  HTTP_DYN_REQ req;
  req.pathSegments = "/api/*";
  site.dynReqs.push_back(&req);
  HTTP_CORS c{"*", {}};
  site.corsV.push_back(&c);
  EXPECT_EQ(site.isDynamicReq("/api/x"), &req);
  EXPECT_EQ(site.getCORS("o.example"), &c);
}

TEST(HttpRedirections, ExactAndPrefixEntries) {
  HTTP_Redirection old;
  old.searchType = HRT_AS_IS;
  old.path = "/old";
  HTTP_Redirection docs;
  docs.searchType = HRT_SUB_DOMAINS;
  docs.path = "/docs";
  // Depth 2 covers "/" and "/docs", which is enough for "/docs/a/b" to match by its prefix.
  docs.segments = 2;
  HTTP_Redirection a, ab;
  a.searchType = ab.searchType = HRT_SUB_DOMAINS;
  a.path = "/a";
  ab.path = "/a/b";
  a.segments = ab.segments = 9;
  HTTP_REDIRECTIONS table;
  table["1"] = &old;
  table["2"] = &docs;
  table["3"] = &ab;
  table["4"] = &a;
  struct Row {
    const char* path;
    HTTP_Redirection* want;
  } rows[] = {
      {"/old", &old},       {"/old?x=1", nullptr}, {"/old/", nullptr}, {"/docs", &docs},
      {"/docs/", &docs},    {"/docs/a/b", &docs},  {"/a/b/c", &ab},    {"/a/x", &a},
      {"/nothing", nullptr}, {"", nullptr},
  };
  for (auto& r : rows) EXPECT_EQ(table.search(r.path), r.want) << r.path;

  // Depth 1 ends at "/", so the entry can no longer match its own path.
  docs.segments = 1;
  EXPECT_EQ(table.search("/docs"), nullptr);
}

// An exact entry never matches by prefix, whatever its segments; among entries
// matching at the same depth the first in key order stays; a trailing '/' is
// a boundary of its own (the whole path again), so it reaches one deeper.
TEST(HttpRedirections, PrefixSearchDepthTiesAndExactEntries) {
  HTTP_Redirection exact, first, deeper;
  exact.searchType = HRT_AS_IS;
  exact.path = "/a";
  exact.segments = 9;
  first.searchType = deeper.searchType = HRT_SUB_DOMAINS;
  first.path = deeper.path = "/a/b";
  // "/a/b" is the third boundary, after "/" and "/a", so both entries match there and key "2"
  // wins. The fourth boundary of "/a/b//" is within reach of the entry with 4 alone.
  first.segments = 3;
  deeper.segments = 4;
  HTTP_REDIRECTIONS table;
  table["1"] = &exact;
  table["2"] = &first;
  table["3"] = &deeper;
  // A null entry must not upset the search.
  table["4"] = nullptr;
  struct Row {
    const char* path;
    HTTP_Redirection* want;
  } rows[] = {
      {"/a", &exact}, {"/a/x", nullptr}, {"/a/b", &first}, {"/a/b/", &first}, {"/a/b//", &deeper},
  };
  for (auto& r : rows) EXPECT_EQ(table.search(r.path), r.want) << r.path;
}

// Each search holds the lock of what it searches: the site table's write
// side (site searches never overlap), the read side of the others. Started
// while the test holds that lock against it, a search ends only after the release.
TEST(HttpSites, SearchesWaitForTheLockOfWhatTheySearch) {
  using namespace std::chrono_literals;
  HTTP_Site site;
  HTTP_DYN_REQ req;
  req.pathSegments = "/api/*";
  site.dynReqs.push_back(&req);
  HTTP_CORS c{"*", {}};
  site.corsV.push_back(&c);
  HTTP_Sites sites;
  sites["/"] = &site;
  sites.maxSegments = 2;
  HTTP_Redirection docs;
  docs.searchType = HRT_SUB_DOMAINS;
  docs.path = "/docs";
  docs.segments = 2;
  HTTP_REDIRECTIONS table;
  table["d"] = &docs;
  struct Row {
    const char* what;
    SRW__Lock_t* lock;
    // A held read side stops a writer but lets other readers in, so it shows that the site search
    // takes the write side. For the readers the write side is held instead.
    bool holdReadSide;
    std::function<bool()> search;
  } rows[] = {
      {"sites", &sites.lock, true, [&] { return sites.search("/x") == &site; }},
      {"redirections", &table.lock, false, [&] { return table.search("/docs") == &docs; }},
      {"dynamic requests", &site.lock, false, [&] { return site.isDynamicReq("/api/x") == &req; }},
      {"cross-origin", &site.lock, false, [&] { return site.getCORS("o.example") == &c; }},
  };
  for (auto& r : rows) {
    r.holdReadSide ? r.lock->readLock() : r.lock->lock();
    // The async policy forces a real thread; a deferred search would never report a timeout.
    auto done = std::async(std::launch::async, r.search);
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout) << r.what << " searched under the held lock";
    // The release must come before get(), which would otherwise wait forever.
    r.lock->unlock();
    EXPECT_TRUE(done.get()) << r.what;
  }
}

TEST(HttpRedirections, PathAndUrlNormalForms) {
  // The path gains a leading '/' and loses one trailing '/', but keeps inner double slashes and
  // the query. The url is cut just after its first '?', so "/x?a?b" gives "/x?".
  struct Row {
    const char* in;
    const char* path;
    const char* url;
  } rows[] = {
      {"", "/", ""},
      {"/", "/", "/"},
      {"a/b/", "/a/b", "a/b/"},
      {"a//b/", "/a//b", "a//b/"},
      {"/x?y=1&z=2", "/x?y=1&z=2", "/x?"},
      {"/x?a?b", "/x?a?b", "/x?"},
  };
  for (auto& r : rows) {
    EXPECT_EQ(HTTP_REDIRECTIONS::verifyPath(r.in), r.path) << r.in;
    EXPECT_EQ(HTTP_REDIRECTIONS::removeFieldsValues(r.in), r.url) << r.in;
  }
}
