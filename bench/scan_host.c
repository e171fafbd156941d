/* scan_host: a host of libvellum.so for the directory-scan benchmark
   (scan_bench.sh), using only the public interface.

     scan_host DATA TREE THREADS [cache]

   Creates the engine over DATA, loads its definitions, sets the scan
   threads (and with "cache" turns the digest cache on: DATA/digests.cache,
   for cache_bench.sh), scans TREE recursively and waits for the engine to be
   idle. The scan is timed from ScanDirectory to its status event. Prints
   "seconds S detections D read R", R being the bytes this process read
   (rchar of /proc/self/io) in that time; exit status 1 when a step fails. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vellum/vellum.h"

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static unsigned long long BytesRead(void) {
  FILE* io = fopen("/proc/self/io", "r");
  char key[64];
  unsigned long long value = 0, found = 0;
  if (io == NULL) return 0;
  while (fscanf(io, "%63s %llu", key, &value) == 2) {
    if (strcmp(key, "rchar:") == 0) found = value;
  }
  fclose(io);
  return found;
}

static volatile double ended_at = 0;

static void VELLUM_CALL OnStatus(vellum_long* code) {
  if (*code == VELLUM_STATUS_ENDED) ended_at = Now();
}

static int WaitIdle(void) {
  while (IsIdle() != VELLUM_IDLE) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }
  return 1;
}

int main(int argc, char** argv) {
  const int cache = argc == 5 && strcmp(argv[4], "cache") == 0;
  if (argc != 4 && !cache) {
    fprintf(stderr, "usage: scan_host DATA TREE THREADS [cache]\n");
    return 1;
  }
  if (CreateScanEngine(argv[1], 0, 3, 0) != VELLUM_OK) return 1;
  if (LoadDat(0, 0) != VELLUM_OK) return 1;
  WaitIdle();
  if (GetError() != 0) {
    fprintf(stderr, "definitions not loaded: error %ld\n", (long)GetError());
    return 1;
  }
  if (SetScanThreads(atol(argv[3])) != VELLUM_THREADS_OK) return 1;
  if (cache && SetDigestCache(1) != VELLUM_CACHE_OK) return 1;
  RegisterStatusEvent(OnStatus);
  const unsigned long long read_before = BytesRead();
  const double started = Now();
  if (ScanDirectory(argv[2], 1) != VELLUM_SCAN_STARTED) return 1;
  WaitIdle();
  printf("seconds %.6f detections %ld read %llu\n", ended_at - started,
         (long)GetSpywareDetected(), BytesRead() - read_before);
  DisposeScanEngine();
  return 0;
}
