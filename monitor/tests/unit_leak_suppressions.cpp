// LeakSanitizer, in the sanitizer build: fontconfig keeps its configuration
// for the life of the process (a system library, not this code). Elsewhere
// nothing calls this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
