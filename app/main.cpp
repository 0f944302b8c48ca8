// The program's entry: start-up and lifecycle live in libs/lifecycle.
#include "qv/lifecycle/run.h"

int main(int argc, char** argv) { return qv::lifecycle::run_app(argc, argv); }
