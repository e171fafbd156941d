/* sample_scan DATA_FOLDER TREE: a small host that drives the engine through
   its public C interface only. It loads the definitions of DATA_FOLDER, scans
   TREE with its subfolders, and prints every detection with its threat
   names. Exit code 0 when nothing was found, 1 when something was, 2 on an
   error. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "vellum/vellum.h"

static void Pause10ms(void) {
  struct timespec delay = {0, 10 * 1000 * 1000};
  nanosleep(&delay, NULL);
}

/* Waits until the engine is ready (IsIdle answers 0), at most a minute. */
static int WaitIdle(void) {
  int i;
  for (i = 0; i < 6000; ++i) {
    if (IsIdle() == VELLUM_IDLE) return 1;
    Pause10ms();
  }
  return 0;
}

int main(int argc, char** argv) {
  vellum_long length = 0;
  char version[16] = {0};
  int found = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: sample_scan DATA_FOLDER TREE\n");
    return 2;
  }
  if (CreateScanEngine(argv[1], 0, 3, 0) != VELLUM_OK) {
    fprintf(stderr, "sample_scan: the engine could not be created\n");
    return 2;
  }
  if (LoadDat(0, 0) != VELLUM_OK || !WaitIdle() || GetError() != 0) {
    fprintf(stderr, "sample_scan: no definitions could be loaded from %s\n", argv[1]);
    DisposeScanEngine();
    return 2;
  }
  SCommand("DEFVERSION", &length, version);
  printf("definitions %s loaded from %s\n", version, argv[1]);
  if (ScanDirectory(argv[2], 1) != VELLUM_SCAN_STARTED || !WaitIdle()) {
    fprintf(stderr, "sample_scan: %s could not be scanned\n", argv[2]);
    DisposeScanEngine();
    return 2;
  }
  printf("%ld detection(s) in %s\n", (long)GetSpywareDetected(), argv[2]);
  if (GetSpywareFirst() == VELLUM_QUERY_OK) {
    do {
      vellum_long id = 0, kind = 0, name_length = 0, location_length = 0, threats_length = 0;
      static char name[4096], location[4096], threats[4096];
      name[0] = location[0] = threats[0] = '\0';
      GetSpywareObject(&id, &kind, &name_length, &location_length, &threats_length, name,
                       location, threats);
      printf("  #%ld %s %s%s  [%s]\n", (long)id,
             kind == VELLUM_FOUND_FILE_BY_DIGEST ? "digest" : "rule  ", location, name,
             threats);
      ++found;
    } while (GetSpywareNext() == VELLUM_QUERY_OK);
  }
  DisposeScanEngine();
  return found > 0 ? 1 : 0;
}
