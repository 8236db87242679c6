/*
 * vdy-zrvhost: hosts the native selection library in a process of its own, so that a library
 * that crashes or hangs takes only this process with it. It speaks the frames of protocol.h
 * over its standard input and output, like the Windows bridge, with two differences: OPEN
 * carries the library's native path in UTF-8, and a CALL that crashes is answered CRASHED with
 * the signal number as its detail before the process ends.
 *
 * The frames keep private copies of the standard streams; the library's own output goes to
 * standard error and its input reads nothing.
 */
#include "protocol.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>

/* The bounded memcpy_s and memset_s the analyzer asks for are not in glibc; every copy below
 * has a fixed size within its buffer. */
/* NOLINTBEGIN(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling) */
#endif

typedef void(SelectFanFn)(char*, char*, void*, char*, char*);

static int framesIn = -1;
static int framesOut = -1;
static void* library;
static SelectFanFn* selectFan;

/* The argument buffers live as long as the library is open, like the caller's. */
static struct {
    char id[ZRV_ID_BYTES];
    char series[ZRV_SERIES_BYTES];
    unsigned char request[ZRV_REQUEST_BYTES];
    char answer[ZRV_ANSWER_BYTES];
    char error[ZRV_ERROR_BYTES];
} buffers;

static char pathBuffer[ZRV_MAX_PATH_UNITS * 3 + 1];
static unsigned char callPayload[ZRV_CALL_BYTES];

static void put32(unsigned char* at, unsigned v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
    at[2] = (unsigned char)(v >> 16);
    at[3] = (unsigned char)(v >> 24);
}

static unsigned get32(const unsigned char* at) {
    return (unsigned)at[0] | (unsigned)at[1] << 8 | (unsigned)at[2] << 16 | (unsigned)at[3] << 24;
}

/* Async-signal-safe: also used from the crash handler. */
static int writeAll(const void* data, size_t size) {
    const char* p = (const char*)data;
    while (size > 0) {
        const ssize_t n = write(framesOut, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        p += n;
        size -= (size_t)n;
    }
    return 1;
}

static int readAll(void* data, size_t size) {
    char* p = (char*)data;
    while (size > 0) {
        const ssize_t n = read(framesIn, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        p += n;
        size -= (size_t)n;
    }
    return 1;
}

static int sendFrame(unsigned type, unsigned status, unsigned detail, const void* payload,
                     unsigned length) {
    unsigned char header[ZRV_HEADER_BYTES];
    put32(header, ZRV_MAGIC);
    put32(header + 4, type);
    put32(header + 8, status);
    put32(header + 12, detail);
    put32(header + 16, length);
    return writeAll(header, sizeof header) && (length == 0 || writeAll(payload, length));
}

static void crashed(int sig) {
    static const char text[] = "vdy-zrvhost: the library crashed\n";
    if (write(STDERR_FILENO, text, sizeof text - 1) < 0) {
        /* Nothing left to tell: the reply below says it all. */
    }
    sendFrame(ZRV_REPLY, ZRV_CRASHED, (unsigned)sig, NULL, 0);
    _exit(3);
}

static void catchCrashes(void) {
    /* A stack overflow in the library still reaches the handler. */
    static char altStack[64 * 1024];
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, NULL);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = crashed;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &sa, NULL);
    /* A library that writes to a closed pipe gets an error, not the end. */
    signal(SIGPIPE, SIG_IGN);
}

static int takeStandardStreams(void) {
    framesIn = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    framesOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (framesIn < 0 || framesOut < 0)
        return 0;
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    return 1;
}

static void closeLibrary(void) {
    if (library)
        dlclose(library);
    library = NULL;
    selectFan = NULL;
}

static int openLibrary(unsigned length) {
    closeLibrary();
    memset(&buffers, 0, sizeof buffers);
    pathBuffer[length] = '\0';
    if (strlen(pathBuffer) != length)
        return sendFrame(ZRV_REPLY, ZRV_CANNOT_LOAD, 0, NULL, 0);
    library = dlopen(pathBuffer, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "vdy-zrvhost: %s\n", dlerror());
        return sendFrame(ZRV_REPLY, ZRV_CANNOT_LOAD, 0, NULL, 0);
    }
    void* entry = dlsym(library, "Select_Fan");
    if (!entry) {
        closeLibrary();
        return sendFrame(ZRV_REPLY, ZRV_NO_EXPORT, 0, NULL, 0);
    }
    memcpy(&selectFan, &entry, sizeof entry);
    return sendFrame(ZRV_REPLY, ZRV_OK, 0, NULL, 0);
}

static int callLibrary(void) {
    if (!selectFan)
        return sendFrame(ZRV_REPLY, ZRV_NOT_OPEN, 0, NULL, 0);
    unsigned char* p = callPayload;
    memcpy(buffers.id, p, ZRV_ID_BYTES);
    p += ZRV_ID_BYTES;
    memcpy(buffers.series, p, ZRV_SERIES_BYTES);
    p += ZRV_SERIES_BYTES;
    memcpy(buffers.request, p, ZRV_REQUEST_BYTES);
    p += ZRV_REQUEST_BYTES;
    memcpy(buffers.answer, p, ZRV_ANSWER_BYTES);
    p += ZRV_ANSWER_BYTES;
    memcpy(buffers.error, p, ZRV_ERROR_BYTES);

    selectFan(buffers.id, buffers.series, buffers.request, buffers.answer, buffers.error);
    fflush(stdout);

    p = callPayload;
    memcpy(p, buffers.id, ZRV_ID_BYTES);
    p += ZRV_ID_BYTES;
    memcpy(p, buffers.series, ZRV_SERIES_BYTES);
    p += ZRV_SERIES_BYTES;
    memcpy(p, buffers.request, ZRV_REQUEST_BYTES);
    p += ZRV_REQUEST_BYTES;
    memcpy(p, buffers.answer, ZRV_ANSWER_BYTES);
    p += ZRV_ANSWER_BYTES;
    memcpy(p, buffers.error, ZRV_ERROR_BYTES);
    return sendFrame(ZRV_REPLY, ZRV_OK, 0, callPayload, ZRV_CALL_BYTES);
}

/* A server that ends while a call hangs here (it never reads its input again) takes its host
 * with it: the kernel ends the host when the thread that started it is gone. */
static void endWithStarter(void) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        _exit(2);
#endif
}

int main(void) {
    endWithStarter();
    catchCrashes();
    if (!takeStandardStreams())
        return 2;
    if (!sendFrame(ZRV_HELLO, (unsigned)(sizeof(void*) * 8), 0, NULL, 0))
        return 2;
    for (;;) {
        unsigned char header[ZRV_HEADER_BYTES];
        if (!readAll(header, sizeof header))
            break;
        const unsigned type = get32(header + 4);
        const unsigned length = get32(header + 16);
        int ok = 0;
        if (get32(header) != ZRV_MAGIC) {
            sendFrame(ZRV_REPLY, ZRV_BAD_FRAME, 0, NULL, 0);
            break;
        }
        if (type == ZRV_OPEN && length > 0 && length < sizeof pathBuffer) {
            ok = readAll(pathBuffer, length) && openLibrary(length);
        } else if (type == ZRV_CALL && length == ZRV_CALL_BYTES) {
            ok = readAll(callPayload, length) && callLibrary();
        } else if (type == ZRV_CLOSE && length == 0) {
            closeLibrary();
            ok = sendFrame(ZRV_REPLY, ZRV_OK, 0, NULL, 0);
        } else if (type == ZRV_QUIT) {
            break;
        } else {
            sendFrame(ZRV_REPLY, ZRV_BAD_FRAME, 0, NULL, 0);
        }
        if (!ok)
            break;
    }
    closeLibrary();
    return 0;
}
/* NOLINTEND(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling) */
