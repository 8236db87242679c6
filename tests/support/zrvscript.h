#pragma once
// Test-side handle on the scripted selection library (zrvscript.c), built by the tests as
// <ZRVSCRIPT_DIR>/libzrvdll.so. Typical use:
//
//     ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));   // loads it and resets its state
//     script.push("00", "A1234,x,78.5,85,5.5,4.7,y,1450\r");
//     selection::SelectionLibrary lib("ABCD", QStringLiteral(ZRVSCRIPT_DIR));
//     auto r = lib.Select(25000, 1700, 0);
//     QByteArray record = script.request(0);              // what the library received
//
// Another test program uses it the same way: #include "tests/support/zrvscript.h" and
// link testsupport (which builds the library and defines ZRVSCRIPT_DIR). The scripting entries are
// described in zrvscript.c. Linux only (dlopen).
//
// Keep the ZrvScript alive while the code under test loads and releases the library: it
// holds the library (and so its script and records) in memory. It holds it through dlopen,
// not QLibrary: QLibrary objects of one path share one load count, so our release would
// unload the library under the code under test.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <utility>

class ZrvScript {
public:
    explicit ZrvScript(const QString& folder)
        : m_path(QDir(folder).absoluteFilePath(QStringLiteral("libzrvdll.so"))) {
        m_handle = dlopen(QFile::encodeName(m_path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            throw std::runtime_error(std::string("scripted library: ") + dlerror());
        m_reset = reinterpret_cast<void (*)()>(resolve("zrvscript_reset"));
        m_push = reinterpret_cast<int (*)(const char*, int, const char*, int, int)>(
            resolve("zrvscript_push"));
        m_tail = reinterpret_cast<void (*)(int)>(resolve("zrvscript_set_request_tail"));
        m_calls = reinterpret_cast<int (*)()>(resolve("zrvscript_calls"));
        m_request = reinterpret_cast<int (*)(int, unsigned char*)>(resolve("zrvscript_request"));
        m_codes = reinterpret_cast<int (*)(int, char*, char*)>(resolve("zrvscript_codes"));
        if (!m_reset || !m_push || !m_tail || !m_calls || !m_request || !m_codes) {
            release();
            throw std::runtime_error("scripted library: scripting entries missing");
        }
        m_reset();
    }
    ~ZrvScript() { release(); }
    ZrvScript(const ZrvScript&) = delete;
    ZrvScript& operator=(const ZrvScript&) = delete;

    QString path() const { return m_path; }

    // Queue the next answer: error bytes as given (e.g. "42"; empty leaves the error buffer
    // alone), the answer bytes followed by a zero byte (terminate) or not.
    void push(const QByteArray& error, const QByteArray& answer, bool terminate = true) {
        m_push(error.constData(), int(error.size()), answer.constData(), int(answer.size()),
               terminate ? 1 : 0);
    }
    // Queue a call that leaves the answer buffer as it is.
    void pushErrorOnly(const QByteArray& error) {
        m_push(error.constData(), int(error.size()), nullptr, -1, 0);
    }
    void setRequestTail(int value) { m_tail(value); }

    int calls() const { return m_calls(); }
    QByteArray request(int call) const {
        QByteArray out(168, '\0');
        if (!m_request(call, reinterpret_cast<unsigned char*>(out.data())))
            return {};
        return out;
    }
    QByteArray identification(int call) const { return codes(call).first; }
    QByteArray series(int call) const { return codes(call).second; }

    // Lets go of our hold; the script stays in effect while someone else holds the library.
    // Reading records after that needs another holder of the library.
    void release() {
        if (m_handle)
            dlclose(m_handle);
        m_handle = nullptr;
    }

private:
    std::pair<QByteArray, QByteArray> codes(int call) const {
        QByteArray id(5, '\0'), series(10, '\0');
        if (!m_codes(call, id.data(), series.data()))
            return {};
        return {id, series};
    }

    void* resolve(const char* name) { return dlsym(m_handle, name); }

    QString m_path;
    void* m_handle = nullptr;
    void (*m_reset)() = nullptr;
    int (*m_push)(const char*, int, const char*, int, int) = nullptr;
    void (*m_tail)(int) = nullptr;
    int (*m_calls)() = nullptr;
    int (*m_request)(int, unsigned char*) = nullptr;
    int (*m_codes)(int, char*, char*) = nullptr;
};
