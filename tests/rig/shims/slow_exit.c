/* A test fixture preloaded into the shell (LD_PRELOAD): exit() of the
 * marblecove process waits RIG_SLOW_EXIT_MS milliseconds before it does its
 * work, so that threads which outlive the event loop deterministically run
 * while the process is on its way out. Other programs are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

extern char* program_invocation_short_name;

void exit(int status) {
    const char* ms = getenv("RIG_SLOW_EXIT_MS");
    if (ms && strcmp(program_invocation_short_name, "marblecove") == 0) {
        long wait = strtol(ms, NULL, 10);
        struct timespec left = {wait / 1000, (wait % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    void (*real_exit)(int) = (void (*)(int))dlsym(RTLD_NEXT, "exit");
    real_exit(status);
    __builtin_unreachable();
}
