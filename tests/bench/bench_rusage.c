/* Runs one program and prints its exit status, wall time in ms and peak RSS in KiB. A small
 * C program, so the peak the kernel carries over into the child from its parent (the larger
 * of the two at exec) is this program's, not the benchmark's with its catalogues.
 * usage: bench_rusage ERRFILE PROGRAM [ARGS...]; the program's output goes to /dev/null, its
 * messages to ERRFILE. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: bench_rusage ERRFILE PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const double start = nowMs();
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return 1;
    const double ms = nowMs() - start;
    printf("%d %.3f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, ms, usage.ru_maxrss);
    return 0;
}
