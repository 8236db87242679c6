/*
 * Windows selection libraries that misbehave, one habit each (chosen by ZRV_FAULT when it is
 * built), for the tests of the Wine bridge:
 *   1 access violation        2 endless loop            3 ExitProcess
 *   4 prints to its standard output (also bytes that look like a bridge frame), then answers
 *   5 shows a message box, then answers
 * The ones that answer give error code 00 and the line of kAnswer.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static const char kAnswer[] = "A0650,650,75.7,114,22,18.83,M22-2,2900\r\n";

static void answer(char* text, char* error) {
    memcpy(text, kAnswer, sizeof kAnswer);
    memcpy(error, "00", 3);
}

__declspec(dllexport) void Select_Fan(char* id, char* series, void* request, char* text,
                                      char* error) {
    (void)id;
    (void)series;
    (void)request;
#if ZRV_FAULT == 1
    /* A write into a page the library may only read. */
    volatile int* page = VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    *page = 1;
    answer(text, error);
#elif ZRV_FAULT == 2
    volatile unsigned spin = 0;
    for (;;)
        ++spin;
    answer(text, error);
#elif ZRV_FAULT == 3
    ExitProcess(0);
    answer(text, error);
#elif ZRV_FAULT == 4
    static const char frame[] = "ZRVB\x11\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0 not a frame\n";
    fwrite(frame, 1, sizeof frame - 1, stdout);
    printf("Select_Fan: computing %s\n", "in the library");
    fflush(stdout);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), frame, sizeof frame - 1, &written, NULL);
    answer(text, error);
#elif ZRV_FAULT == 5
    MessageBoxA(NULL, "Select_Fan", "zrvdll", MB_OK | MB_ICONINFORMATION);
    answer(text, error);
#else
#error ZRV_FAULT must be 1 to 5
#endif
}
