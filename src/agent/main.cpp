#include <iostream>
#include <string>
#include <vector>

#include "agent/agent_entry.h"

// quorvel_agent keeps quorvel_cli running as a cluster worker.
int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const int code = router::agent::RunAgent(words, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
