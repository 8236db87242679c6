/*
 * A scripted selection library for tests. It exports Select_Fan like the real library and
 * answers what the test queued, recording the arguments of every call.
 *
 * Written in C so that nothing keeps it loaded once every handle is closed: a test can check
 * that the program released it.
 *
 * Scripting (call these through a handle of your own, e.g. ZrvScript in zrvscript.h; the
 * state lives as long as the library stays loaded, so keep that handle open while the code
 * under test loads and releases the library):
 *   zrvscript_reset()        forget the queue, the records and the request tail
 *   zrvscript_push(error, errorLen, answer, answerLen, terminate)
 *                            queue one answer; each Select_Fan call takes the next one. The
 *                            call copies errorLen bytes (at most 100; 0 leaves the buffer
 *                            alone) to the start of the error buffer and answerLen bytes (at
 *                            most 5000; negative leaves the buffer alone) to the start of the
 *                            answer buffer, then a zero byte when terminate is not 0 and there
 *                            is room. With an empty queue a call writes nothing.
 *   zrvscript_set_request_tail(value)
 *                            0..255: every call fills request bytes 48..167 with it after
 *                            recording them; negative (the default): leaves them alone.
 *   zrvscript_calls()        number of Select_Fan calls recorded (at most 64 are kept)
 *   zrvscript_request(call, out168)       the request record as the call received it
 *   zrvscript_codes(call, out5, out10)    identification and series buffers as received
 */
#include <string.h>

#if defined(_WIN32)
#define ZRVSCRIPT_EXPORT __declspec(dllexport)
#else
#define ZRVSCRIPT_EXPORT __attribute__((visibility("default")))
#endif

enum { kMaxSteps = 64, kMaxCalls = 64, kAnswer = 5000, kError = 100, kRequest = 168 };

struct Step {
    char error[kError];
    int errorLen;
    char answer[kAnswer];
    int answerLen;
    int terminate;
};

static struct Step steps[kMaxSteps];
static int stepCount;
static int nextStep;

static unsigned char requests[kMaxCalls][kRequest];
static char identifications[kMaxCalls][5];
static char seriesCodes[kMaxCalls][10];
static int callCount;
static int requestTail = -1;

ZRVSCRIPT_EXPORT void zrvscript_reset(void) {
    stepCount = 0;
    nextStep = 0;
    callCount = 0;
    requestTail = -1;
}

ZRVSCRIPT_EXPORT int zrvscript_push(const char* error, int errorLen, const char* answer,
                                    int answerLen, int terminate) {
    if (stepCount >= kMaxSteps)
        return -1;
    struct Step* s = &steps[stepCount];
    if (errorLen < 0)
        errorLen = 0;
    if (errorLen > kError)
        errorLen = kError;
    if (answerLen > kAnswer)
        answerLen = kAnswer;
    s->errorLen = error ? errorLen : 0;
    if (s->errorLen > 0)
        memcpy(s->error, error, (size_t)s->errorLen);
    s->answerLen = answer ? answerLen : -1;
    if (s->answerLen > 0)
        memcpy(s->answer, answer, (size_t)s->answerLen);
    s->terminate = terminate;
    return stepCount++;
}

ZRVSCRIPT_EXPORT void zrvscript_set_request_tail(int value) {
    requestTail = value;
}

ZRVSCRIPT_EXPORT int zrvscript_calls(void) {
    return callCount;
}

ZRVSCRIPT_EXPORT int zrvscript_request(int call, unsigned char* out168) {
    if (call < 0 || call >= callCount || call >= kMaxCalls)
        return 0;
    memcpy(out168, requests[call], kRequest);
    return 1;
}

ZRVSCRIPT_EXPORT int zrvscript_codes(int call, char* out5, char* out10) {
    if (call < 0 || call >= callCount || call >= kMaxCalls)
        return 0;
    memcpy(out5, identifications[call], 5);
    memcpy(out10, seriesCodes[call], 10);
    return 1;
}

ZRVSCRIPT_EXPORT void Select_Fan(char* identification, char* series, void* request, char* answer,
                                 char* error) {
    if (callCount < kMaxCalls) {
        memcpy(requests[callCount], request, kRequest);
        memcpy(identifications[callCount], identification, 5);
        memcpy(seriesCodes[callCount], series, 10);
    }
    ++callCount;
    if (requestTail >= 0)
        memset((unsigned char*)request + 48, requestTail, kRequest - 48);
    if (nextStep >= stepCount)
        return;
    const struct Step* s = &steps[nextStep++];
    if (s->errorLen > 0)
        memcpy(error, s->error, (size_t)s->errorLen);
    if (s->answerLen >= 0) {
        memcpy(answer, s->answer, (size_t)s->answerLen);
        if (s->terminate && s->answerLen < kAnswer)
            answer[s->answerLen] = '\0';
    }
}
