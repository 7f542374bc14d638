/*
 * Hands the process arguments to CfgMain and returns its exit status.
 */
#include "velmorixcfg/cfgmain.h"

int main(int argc, char** argv) { return CfgMain(argc, argv); }
