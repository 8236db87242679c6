#pragma once
// Loading a shared library for a limited time: from the program's folder first, then by the
// system's search. The library is released when the object goes away, on every path.
#include <QLibrary>
#include <QString>

namespace platform {

class Library {
public:
    // The platform's file name for a library base name: "libzrvdll.so", "zrvdll.dll".
    static QString fileName(const QString& baseName);

    // The folder the program was started from (empty without an application object).
    static QString programFolder();

    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Tries <folder>/<file name> first (when folder is not empty), then the bare base name
    // through the system's search. Returns false when neither loads; errorString() says why.
    bool load(const QString& baseName, const QString& folder);

    // The export, or nullptr when the library has none of that name (or is not loaded).
    QFunctionPointer resolve(const char* symbol);
    // Releases the library; safe to call more than once.
    void unload();

    QString loadedFrom() const { return m_loaded ? m_lib.fileName() : QString(); }
    QString errorString() const { return m_error; }

private:
    QLibrary m_lib;
    bool m_loaded = false;
    QString m_error;
};

} // namespace platform
