// The program's entry: everything lives in the libraries.
#include "qv/shell/program.h"

int main(int argc, char** argv) { return qv::shell::run_program(argc, argv); }
