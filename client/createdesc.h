// The create-table descriptor of the exported interface (laid out in
// skorv.h); the library allocates it and the create request releases it.
#pragma once

#include "client/skorv.h"

void FreeCreateStruct(CreateFStruct* d);
