// Which environments have had their initial check-up in this process, and
// under which database kind. One check-up per environment: the first
// session of an environment runs it, later ones find it recorded.
#pragma once

#include "lib_base/tstring.h"

// 0: not checked yet; 1: checked under this kind; 2: the environment was
// checked under another kind (text says which).
int CheckedUp(const char* environment, const char* kind, velmorix::tString& text);
// Records the check-up unless the environment is recorded already (the first
// record stays). False when it is recorded under another kind: a session of
// that kind got there first.
bool SetCheckedUp(const char* environment, const char* kind, const char* report);
// Every recorded report, each followed by a line feed.
void ListCheckedUp(velmorix::tString& text);
// Forgets every record, so every environment is checked again.
void ClearCheckedUp();
