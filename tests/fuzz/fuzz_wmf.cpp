// libFuzzer target: parse any bytes as a metafile and play what parses into a small image.
#include "metafile/wmf.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Called once before any input; the QGuiApplication made here is never deleted, so every later
// call runs inside it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The overwrite flag 0 lets a platform already set in the environment win over offscreen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static, because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static int qtArgc = 1;
    static char name[] = "fuzz-wmf";
    static char* qtArgv[] = {name, nullptr};
    (void)argc;
    (void)argv;
    new QGuiApplication(qtArgc, qtArgv); // fonts need a gui application
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const wmf::Metafile m = wmf::Metafile::parse(bytes);
        (void)m.naturalSize();
        const QImage a = m.render(QSize(64, 48), wmf::Fit::KeepAspectTopLeft);
        const QImage b = m.render(QSize(48, 64), wmf::Fit::Stretch);
        (void)a;
        (void)b;
    } catch (const wmf::Error&) {
    }
    // A second parse of the same bytes in strict mode; a wmf::Error here, as in the block above,
    // is an expected outcome.
    try {
        (void)wmf::Metafile::parse(bytes, wmf::Strictness::Strict);
    } catch (const wmf::Error&) {
    }
    return 0;
}
