// A context manager of one context kind for the tests of the protocol
// layers and served local connections: every context it makes gets the
// address of one shared record of results.
#pragma once

#include "libraries/kov/source/kov/context_manager.h"

namespace kovtest {

template <class Ctx, class Shared>
class SingleKindManager : public Context_Manager_t {
 public:
  SingleKindManager(Message_Pool_t* mp, Handle_Pool_t* hp) : Context_Manager_t(mp, hp) {}
  ~SingleKindManager() override {
    stop();
    delete m_Context_Pool;  // contexts close their handles while the pools exist
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char) override { return new Ctx(this, &shared); }
  Shared shared;
};

}  // namespace kovtest
