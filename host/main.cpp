#include "run_application.h"

// The arguments are handed on and read by nothing.
int main(int argc, char** argv) { return moravel::c_main(argc, argv); }
