#include <cstdio>

// quorvel_gui is the desktop program. Not built yet.
int main() {
  std::fputs("quorvel_gui: the desktop program is not built yet\n", stderr);
  return 2;
}
