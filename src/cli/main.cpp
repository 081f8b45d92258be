/*
 * Passes the process arguments, without the program name, to the command line and returns its exit
 * code.
 */
#include <cstring>
#include <iostream>

#include "cli/cli_entry.h"

int main(int argc, char** argv) {
  router::app::CliWords words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i], std::strlen(argv[i]));
  const int code = router::cli::RunCommandLine(std::move(words), std::cout, std::cerr);
  std::cout.flush();
  return code;
}
