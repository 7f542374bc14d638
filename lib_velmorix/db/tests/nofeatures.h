// Test doubles that stand for no real database: tNoFeatures (db/nofeatures.h)
// and, for a double on tDBConnection itself, no session to open.
#pragma once

#include "lib_velmorix/db/nofeatures.h"

template <class tBase>
class tNoSessionNoFeatures : public tNoFeatures<tBase> {
 public:
  using tNoFeatures<tBase>::tNoFeatures;
  msboolean Connect() override { return false; }
  void Disconnect() override {}
};
