#include <gtest/gtest.h>

#include <string>

#include "libraries/kov/source/kov/http_site.h"

TEST(HttpSites, DeepestPrefixWithinTheBoundaryLimitWins) {
  HTTP_Site root, app;
  HTTP_Sites sites;
  sites["/"] = &root;
  sites["/app"] = &app;
  struct Row {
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

  docs.segments = 1;
  EXPECT_EQ(table.search("/docs"), nullptr);
}

TEST(HttpRedirections, PathAndUrlNormalForms) {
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
