/* The application header compiles as C. */
#include "client/skorv.h"

int skorv_c_header_check(void) { return (int)sizeof(H_File) + (int)sizeof(&v40ZQ_GetApiDebug); }
