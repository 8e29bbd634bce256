/* The floor of a holder scan, for nodes_bench.sh: one status call for every
 * open descriptor of every process, through /proc, on one thread, with no
 * matching. Prints the wall-clock and CPU milliseconds of one pass, the
 * medians of PASSES passes, and the number of descriptors seen.
 * Usage: bare_fd_walk PASSES */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double millis(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long walk(void) {
  long seen = 0;
  DIR* proc = opendir("/proc");
  if (proc == NULL) return -1;
  struct dirent* entry;
  while ((entry = readdir(proc)) != NULL) {
    if (!isdigit((unsigned char)entry->d_name[0])) continue;
    char path[64];
    snprintf(path, sizeof path, "%s/fd", entry->d_name);
    int fd = openat(dirfd(proc), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* fds = fdopendir(fd);
    if (fds == NULL) {
      close(fd);
      continue;
    }
    struct dirent* link;
    while ((link = readdir(fds)) != NULL) {
      struct stat status;
      if (link->d_name[0] != '.' && fstatat(fd, link->d_name, &status, 0) == 0) seen++;
    }
    closedir(fds);
  }
  closedir(proc);
  return seen;
}

static int ascending(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  int passes = argc > 1 ? atoi(argv[1]) : 50;
  if (passes < 1) passes = 1;
  double* wall = calloc((size_t)passes, sizeof *wall);
  double* cpu = calloc((size_t)passes, sizeof *cpu);
  long seen = 0;
  for (int i = 0; i < passes; i++) {
    double wall0 = millis(CLOCK_MONOTONIC), cpu0 = millis(CLOCK_PROCESS_CPUTIME_ID);
    seen = walk();
    wall[i] = millis(CLOCK_MONOTONIC) - wall0;
    cpu[i] = millis(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  }
  qsort(wall, (size_t)passes, sizeof *wall, ascending);
  qsort(cpu, (size_t)passes, sizeof *cpu, ascending);
  printf("%.2f %.2f %ld\n", wall[passes / 2], cpu[passes / 2], seen);
  free(wall);
  free(cpu);
  return seen < 0;
}
