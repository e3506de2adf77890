#include "app/cli/CliProgram.h"

int main(int argc, char** argv) { return cli::Run(argc, argv); }
