// Entry point: the driver decides everything; the exit code is its answer.
#include <cstdlib>

#include "cli/driver.h"

int main(int argc, char **argv) { return corvane::cli::run_cli(argc, argv); }
