#include <cstdio>

// quorvel_agent supervises quorvel_cli as a cluster worker. Not built yet.
int main() {
  std::fputs("quorvel_agent: the agent program is not built yet\n", stderr);
  return 2;
}
