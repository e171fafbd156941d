// A program that does nothing for ten minutes: the running program that the
// Windows process tests plant, start, detect and stop.
#include <windows.h>

int main() {
  Sleep(600000);
  return 0;
}
