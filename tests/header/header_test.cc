/* The public header compiles as C++ with every warning as an error, and its
   declarations link against the library. */
#include "vellum/vellum.h"

#include <cstdio>

static void VELLUM_CALL OnStatus(vellum_long* code) { static_cast<void>(code); }

int main(void) {
  vellum_long length = 0;
  char buffer[16]  = {};
  VellumStatusEvent status = OnStatus;
  static_cast<void>(status);
  if (sizeof(vellum_long) != 4) return 1;
  if (SCommand("VERSION", &length, buffer) != VELLUM_OK || length != 8) return 2;
  if (GetError() != VELLUM_ERROR_NO_ENGINE) return 3;
  std::puts(buffer);
  return 0;
}
