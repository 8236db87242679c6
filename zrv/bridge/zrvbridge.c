/*
 * A Win32 console program that hosts a Windows selection library for the program on Linux:
 * run under Wine, it loads the library, calls its Select_Fan on the program's behalf and
 * answers over its standard input and output in the frames of protocol.h.
 *
 * The library is closed and may do anything, so:
 *   - the frames keep private copies of the standard handles; the library's standard output
 *     goes to standard error and its standard input reads nothing, so nothing it prints or
 *     reads can reach the frames;
 *   - an exception that leaves the library becomes a CRASHED reply and the bridge ends,
 *     instead of a debugger or an error box;
 *   - on i686 the entry is called through a thunk that restores the stack pointer, so a
 *     stdcall and a cdecl entry both work.
 */
#include "protocol.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

typedef void(SelectFanFn)(char*, char*, void*, char*, char*);

static HANDLE framesIn = INVALID_HANDLE_VALUE;
static HANDLE framesOut = INVALID_HANDLE_VALUE;
static HMODULE library;
static FARPROC selectFan;

/* The argument buffers live as long as the library is open, like the caller's. */
static struct {
    char id[ZRV_ID_BYTES];
    char series[ZRV_SERIES_BYTES];
    unsigned char request[ZRV_REQUEST_BYTES];
    char answer[ZRV_ANSWER_BYTES];
    char error[ZRV_ERROR_BYTES];
} buffers;

static wchar_t pathBuffer[ZRV_MAX_PATH_UNITS + 1];
static unsigned char callPayload[ZRV_CALL_BYTES];

#if defined(__i386__)
/* zrvCall5(fn, args): pushes the five arguments, calls fn and takes the stack pointer back
 * from the frame pointer, whichever side cleaned the arguments up. */
void zrvCall5(FARPROC fn, void* const* args);
__asm__(".text\n"
        ".globl _zrvCall5\n"
        "_zrvCall5:\n"
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    movl 12(%ebp), %eax\n"
        "    pushl 16(%eax)\n"
        "    pushl 12(%eax)\n"
        "    pushl 8(%eax)\n"
        "    pushl 4(%eax)\n"
        "    pushl 0(%eax)\n"
        "    call *8(%ebp)\n"
        "    movl %ebp, %esp\n"
        "    popl %ebp\n"
        "    ret\n");
#endif

static void put32(unsigned char* at, unsigned v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
    at[2] = (unsigned char)(v >> 16);
    at[3] = (unsigned char)(v >> 24);
}

static unsigned get32(const unsigned char* at) {
    return (unsigned)at[0] | (unsigned)at[1] << 8 | (unsigned)at[2] << 16 | (unsigned)at[3] << 24;
}

static int writeAll(const void* data, DWORD size) {
    const char* p = (const char*)data;
    while (size > 0) {
        DWORD done = 0;
        if (!WriteFile(framesOut, p, size, &done, NULL) || done == 0)
            return 0;
        p += done;
        size -= done;
    }
    return 1;
}

static int readAll(void* data, DWORD size) {
    char* p = (char*)data;
    while (size > 0) {
        DWORD done = 0;
        if (!ReadFile(framesIn, p, size, &done, NULL) || done == 0)
            return 0;
        p += done;
        size -= done;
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

static LONG WINAPI crashed(EXCEPTION_POINTERS* info) {
    const unsigned code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    fprintf(stderr, "zrvbridge: exception 0x%08x in the library\n", code);
    fflush(stderr);
    sendFrame(ZRV_REPLY, ZRV_CRASHED, code, NULL, 0);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* Private copies of the frames' handles; the standard ones then point where the library can
 * do no harm: output to standard error, input to the null device. */
static int takeStandardHandles(void) {
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &framesIn, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &framesOut, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return 0;
    fflush(stdout);
    _dup2(_fileno(stderr), _fileno(stdout));
    const int nul = _open("NUL", _O_RDONLY | _O_BINARY);
    if (nul >= 0) {
        _dup2(nul, _fileno(stdin));
        _close(nul);
    }
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    const HANDLE nulHandle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         NULL, OPEN_EXISTING, 0, NULL);
    if (nulHandle != INVALID_HANDLE_VALUE)
        SetStdHandle(STD_INPUT_HANDLE, nulHandle);
    return 1;
}

static void closeLibrary(void) {
    if (library)
        FreeLibrary(library);
    library = NULL;
    selectFan = NULL;
}

static int openLibrary(unsigned units) {
    closeLibrary();
    memset(&buffers, 0, sizeof buffers);
    pathBuffer[units] = L'\0';
    /* The library may look for its own files and libraries beside itself. */
    wchar_t folder[ZRV_MAX_PATH_UNITS + 1];
    memcpy(folder, pathBuffer, (units + 1) * sizeof(wchar_t));
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash) {
        slash[slash == folder + 2 && folder[1] == L':' ? 1 : 0] = L'\0';
        SetCurrentDirectoryW(folder);
    }
    library = LoadLibraryExW(pathBuffer, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library)
        return sendFrame(ZRV_REPLY, ZRV_CANNOT_LOAD, (unsigned)GetLastError(), NULL, 0);
    static const char* const names[] = {"Select_Fan", "Select_Fan@20", "_Select_Fan@20"};
    for (size_t i = 0; i < sizeof names / sizeof names[0] && !selectFan; ++i)
        selectFan = GetProcAddress(library, names[i]);
    if (!selectFan) {
        closeLibrary();
        return sendFrame(ZRV_REPLY, ZRV_NO_EXPORT, 0, NULL, 0);
    }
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

#if defined(__i386__)
    void* const args[5] = {buffers.id, buffers.series, buffers.request, buffers.answer,
                           buffers.error};
    zrvCall5(selectFan, args);
#else
    ((SelectFanFn*)(void*)selectFan)(buffers.id, buffers.series, buffers.request, buffers.answer,
                                     buffers.error);
#endif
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

int main(void) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(crashed);
    if (!takeStandardHandles())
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
        if (type == ZRV_OPEN && length % 2 == 0 && length / 2 <= ZRV_MAX_PATH_UNITS &&
            length > 0) {
            ok = readAll(pathBuffer, length) && openLibrary(length / 2);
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
