// The configuration tool's command line: option record, parser, banner,
// usage box and the program body that main() runs.
#pragma once

#include "lib_base/tstring.h"

// The parsed command line; every field starts empty.
struct DatabaseSection {
  velmorix::tString userName;        // -u, mandatory
  velmorix::tString userPassword;    // -p, mandatory, clear text ("-" reads standard input)
  velmorix::tString databaseKind;    // -d, mandatory, upper-cased accepted kind
  velmorix::tString aliasName;       // -a, mandatory
  velmorix::tString sectionOptions;  // -o, "key=value;..." for the connection section
  velmorix::tString clientLibrary;   // -c, for the database-kind section
  velmorix::tString generalOptions;  // -g, "key=value;..." for [GENERAL]
};

// Longest password the tool writes; longer ones are refused before anything is written.
constexpr int kMaxCfgPassword = 255;

// Fills section; on an error prints its line and returns false.
bool parseArgs(int argc, char** argv, DatabaseSection& section);
// True (out = upper-cased name) when the name is an accepted database kind.
bool validateDatabase(velmorix::tString name, velmorix::tString& out);
void welcome();
void usage();
// The whole program: exit status 0 on success, 255 on any failure.
int CfgMain(int argc, char** argv);
