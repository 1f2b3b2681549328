/* The time from a process start to its first AT command on a terminal, without a tracer.
 *
 * Built twice by fast_floor_bench.sh:
 *   cc -O2 -DPROBE_LAUNCHER first_command_probe.c -o launch
 *       launch PROGRAM ARGS...: reads CLOCK_MONOTONIC into PROBE_T0 and executes PROGRAM;
 *   cc -O2 -shared -fPIC first_command_probe.c -o probe.so -ldl
 *       with LD_PRELOAD: the first write() that carries "AT" to a terminal appends the
 *       milliseconds since PROBE_T0 to the file PROBE_OUT.
 * The library's own loading is counted in, so the figure is a little high. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double NowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

#ifdef PROBE_LAUNCHER
int main(int argc, char** argv) {
  char text[32];
  if (argc < 2) return 2;
  snprintf(text, sizeof text, "%.0f", NowNs());
  setenv("PROBE_T0", text, 1);
  execv(argv[1], argv + 1);
  return 127;
}
#else
#include <dlfcn.h>

static int g_done;

ssize_t write(int fd, const void* buffer, size_t size) {
  static ssize_t (*next)(int, const void*, size_t);
  if (next == NULL) next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (!g_done && size >= 2 && memmem(buffer, size, "AT", 2) != NULL && isatty(fd)) {
    const double at = NowNs();
    const char* start = getenv("PROBE_T0");
    const char* out = getenv("PROBE_OUT");
    g_done = 1;
    if (start != NULL && out != NULL) {
      FILE* file = fopen(out, "a");
      if (file != NULL) {
        fprintf(file, "%.3f\n", (at - strtod(start, NULL)) / 1e6);
        fclose(file);
      }
    }
  }
  return next(fd, buffer, size);
}
#endif
