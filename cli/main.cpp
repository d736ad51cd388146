// fiscal: runs one member of a KR40 or VS90 control against a printer from the command
// line, and decodes wire traces (cli/command_line.h gives the usage).
#include <iostream>
#include <string>
#include <vector>

#include "cli/fiscal.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return fiscal::cli::RunFiscal(args, std::cout, std::cerr);
}
