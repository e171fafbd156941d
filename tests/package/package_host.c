/* package_host DATA_FOLDER: a host built against an installed Vellum (its
   header, its library found by pkg-config or by find_package). It loads the
   definitions of DATA_FOLDER and prints their version:
       definitions version 2026.01.0001
   Exit code 0 when they loaded, 1 otherwise. */
#include <stdio.h>
#include <time.h>

#include "vellum/vellum.h"

/* Waits until the engine is idle, at most a minute. */
static int WaitIdle(void) {
  struct timespec delay = {0, 10 * 1000 * 1000};
  int i;
  for (i = 0; i < 6000; ++i) {
    if (IsIdle() == VELLUM_IDLE) return 1;
    nanosleep(&delay, NULL);
  }
  return 0;
}

int main(int argc, char** argv) {
  vellum_long length = 0;
  char version[16] = {0};
  vellum_long error;
  if (argc != 2) {
    fprintf(stderr, "usage: package_host DATA_FOLDER\n");
    return 1;
  }
  if (CreateScanEngine(argv[1], 0, 3, 0) != VELLUM_OK) {
    fprintf(stderr, "package_host: the engine could not be created\n");
    return 1;
  }
  if (LoadDat(0, 0) != VELLUM_OK || !WaitIdle()) {
    fprintf(stderr, "package_host: the definitions of %s did not load\n", argv[1]);
    DisposeScanEngine();
    return 1;
  }
  error = GetError();
  if (error != 0) {
    fprintf(stderr, "package_host: loading %s failed with error %ld\n", argv[1], (long)error);
    DisposeScanEngine();
    return 1;
  }
  if (SCommand("DEFVERSION", &length, version) != 0) {
    fprintf(stderr, "package_host: no definitions version\n");
    DisposeScanEngine();
    return 1;
  }
  printf("definitions version %s\n", version);
  DisposeScanEngine();
  return 0;
}
