/* The timings of bench/watch_bench.sh, in nanoseconds, one a line:
     watch_timer exec ROUNDS PROGRAM...   each PROGRAM run ROUNDS times in
                                          turn (fork, execve, wait): the
                                          time of each run
     watch_timer tree FOLDER FILES SIZE   FILES files of SIZE bytes written
                                          into FOLDER (100 a subfolder),
                                          each created, written, closed:
                                          the time of the whole tree */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int run_execs(int rounds, int count, char** programs) {
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < count; ++i) {
      const long long start = now_ns();
      const pid_t child = fork();
      if (child == 0) {
        char* argv[] = {programs[i], NULL};
        execv(programs[i], argv);
        _exit(127);
      }
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s did not run (status %d)\n", programs[i], status);
        return 1;
      }
      printf("%lld\n", now_ns() - start);
    }
  }
  return 0;
}

static int write_tree(const char* folder, int files, int size) {
  char* content = malloc((size_t)size);
  memset(content, 'v', (size_t)size);
  char path[4096];
  const long long start = now_ns();
  for (int i = 0; i < files; ++i) {
    if (i % 100 == 0) {
      snprintf(path, sizeof path, "%s/%d", folder, i / 100);
      if (mkdir(path, 0755) != 0 && errno != EEXIST) return 1;
    }
    snprintf(path, sizeof path, "%s/%d/file%d.c", folder, i / 100, i);
    const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || write(out, content, (size_t)size) != size || close(out) != 0) {
      perror(path);
      return 1;
    }
  }
  printf("%lld\n", now_ns() - start);
  free(content);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "exec") == 0) {
    return run_execs(atoi(argv[2]), argc - 3, argv + 3);
  }
  if (argc == 5 && strcmp(argv[1], "tree") == 0) {
    return write_tree(argv[2], atoi(argv[3]), atoi(argv[4]));
  }
  fprintf(stderr, "usage: watch_timer exec ROUNDS PROGRAM... | tree FOLDER FILES SIZE\n");
  return 2;
}
