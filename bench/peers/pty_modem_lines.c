/* LD_PRELOAD shim for the benchmark's peers: a pseudo-terminal has no modem lines, so the DTR and
 * RTS ioctls that a program for a real serial port makes (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC)
 * fail there with ENOTTY, and some programs give up. Where the system refuses them with ENOTTY,
 * this shim lets them succeed, reporting DTR, RTS, CTS, DSR and carrier raised. Every other ioctl
 * goes to the system unchanged.
 *
 *   cc -shared -fPIC -O2 -o pty_modem_lines.so pty_modem_lines.c -ldl
 *   LD_PRELOAD=$PWD/pty_modem_lines.so gsmsendsms -d /dev/pts/N ...
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...) {
  static IoctlFunction real;
  if (!real) real = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  int result = real(fd, request, argument);
  if (result == 0 || errno != ENOTTY) return result;
  switch (request) {
    case TIOCMGET:
      if (argument) *(int*)argument = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
      return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
      return 0;
    default:
      return result;
  }
}
