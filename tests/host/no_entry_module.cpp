// A loadable library that exports a function, but not zolFunction: what the
// loader must refuse with a clear error.
extern "C" __attribute__((visibility("default"))) int notTheEntryPoint() { return 42; }
