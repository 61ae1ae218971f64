#include <cstdio>

int main() {
  std::puts("tornel-db");
  return 0;
}
