/* The timings of bench/watch_bench.sh, in nanoseconds, one a line:
     watch_timer exec ROUNDS PROGRAM...   each PROGRAM run ROUNDS times in
                                          turn (fork, execve, wait): the
                                          time of each run
     watch_timer tree FOLDER FILES SIZE   FILES files of SIZE bytes written
                                          into FOLDER (100 a subfolder),
                                          each created, written, closed:
                                          the time of the whole tree
     watch_timer notify PATH              the kernel's part of a watched
                                          write alone: a notification group
                                          as the watcher's (write-close on
                                          the filesystem of PATH, no queue
                                          limit), read every 10 ms and each
                                          descriptor closed, nothing more;
                                          prints "ready", ends when its
                                          standard input closes */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fanotify.h>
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

static int notify_only(const char* path) {
  const int group = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK |
                                      FAN_UNLIMITED_QUEUE, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (group < 0 || fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_CLOSE_WRITE,
                                 AT_FDCWD, path) != 0) {
    perror(path);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  static char buffer[64 * 1024] __attribute__((aligned(8)));
  for (;;) {
    struct pollfd input = {0, POLLIN, 0};
    if (poll(&input, 1, 10) > 0) return 0;
    ssize_t length;
    while ((length = read(group, buffer, sizeof buffer)) > 0) {
      struct fanotify_event_metadata* event = (struct fanotify_event_metadata*)buffer;
      for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
        if (event->fd >= 0) close(event->fd);
      }
    }
  }
}

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "exec") == 0) {
    return run_execs(atoi(argv[2]), argc - 3, argv + 3);
  }
  if (argc == 5 && strcmp(argv[1], "tree") == 0) {
    return write_tree(argv[2], atoi(argv[3]), atoi(argv[4]));
  }
  if (argc == 3 && strcmp(argv[1], "notify") == 0) return notify_only(argv[2]);
  fprintf(stderr, "usage: watch_timer exec ROUNDS PROGRAM... | tree FOLDER FILES SIZE | notify PATH\n");
  return 2;
}
