/*
 * A selection library that misbehaves on one duty point, for the service's fault tests: a call
 * with a flow of 4444 m3/h never returns, one with 6666 m3/h crashes the process, any other
 * call answers one candidate with error code 00. Built as libzrvdll.so in a folder of its own.
 */
#include <signal.h>
#include <string.h>
#include <unistd.h>

#define ZRVSTALL_EXPORT __attribute__((visibility("default")))

static const char kAnswer[] = "A0650,650,75.7,114,22,18.83,M22-2,2900\r";

ZRVSTALL_EXPORT void Select_Fan(char* id, char* series, void* request, char* text, char* error) {
    (void)id;
    (void)series;
    double flow = 0;
    /* The request record: density, then the flow, little-endian doubles. */
    memcpy(&flow, (const char*)request + 8, sizeof flow);
    if (flow == 4444.0)
        for (;;)
            pause();
    if (flow == 6666.0)
        raise(SIGSEGV);
    memcpy(text, kAnswer, sizeof kAnswer);
    memcpy(error, "00", 3);
}
