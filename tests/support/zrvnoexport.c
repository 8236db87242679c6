/* A library that loads but has no Select_Fan: the binding must refuse it. */
#if defined(_WIN32)
#define ZRVSCRIPT_EXPORT __declspec(dllexport)
#else
#define ZRVSCRIPT_EXPORT __attribute__((visibility("default")))
#endif

ZRVSCRIPT_EXPORT int Select_Fan_Missing(void) {
    return 0;
}
