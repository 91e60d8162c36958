// The start-up floor: a statically linked C++ program that prints one line.
#include <cstdio>

int main() {
  std::puts("{\"ok\":true}");
  return 0;
}
