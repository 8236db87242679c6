#pragma once
// A program folder like the installed one, for the start-up tests: vdy.ini (with the pause
// before each open set), a catalogue, and on request a copy of the program, or the demo
// catalogue with the stand-in selection library.
#include "platform/settings.h"
#include "tests/support/catalogue.h"

#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace fixtures {

struct ProgramFolder {
    QTemporaryDir dir;
    explicit ProgramFolder(int pauseMs, const QByteArray& catalogue = {},
                           bool withProgram = false) {
        QFile in(QStringLiteral(VDY_BIN_DIR "/vdy.ini"));
        if (!in.open(QIODevice::ReadOnly))
            qFatal("no shipped vdy.ini");
        QString text = QString::fromUtf8(in.readAll());
        text.replace("OpenPauseMs=200", QStringLiteral("OpenPauseMs=%1").arg(pauseMs));
        writeFile(path("vdy.ini"), text.toUtf8());
        Options o;
        o.password = platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or("");
        writeFile(path("vdy.mdb"), catalogue.isNull() ? fixtures::catalogue(o) : catalogue);
        if (withProgram) {
            QFile::copy(VDY_BIN_DIR "/vdy", path("vdy"));
            QFile::setPermissions(path("vdy"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    QString path(const QString& name) const { return dir.filePath(name); }
};

// Whether the build has made the demo catalogue and the stand-in library.
inline bool demoWorldBuilt() {
    for (const char* f : {"vdy.mdb", "libzrvdll.so", "zrvdata.txt"})
        if (!QFile::exists(QStringLiteral(VDY_BIN_DIR "/") + QLatin1String(f)))
            return false;
    return true;
}

// A program folder with the demo catalogue and the stand-in library (demoWorldBuilt()).
inline std::unique_ptr<ProgramFolder> demoFolder(int pauseMs = 0, bool withProgram = false) {
    QFile demo(QStringLiteral(VDY_BIN_DIR "/vdy.mdb"));
    if (!demo.open(QIODevice::ReadOnly))
        qFatal("no demo catalogue");
    auto folder = std::make_unique<ProgramFolder>(pauseMs, demo.readAll(), withProgram);
    for (const char* f : {"libzrvdll.so", "zrvdata.txt"})
        QFile::copy(QStringLiteral(VDY_BIN_DIR "/") + QLatin1String(f),
                    folder->path(QLatin1String(f)));
    return folder;
}

// Runs the real program from a folder; the caller waits.
inline std::unique_ptr<QProcess> startProgram(const QString& folder, const QString& workDir = {}) {
    auto p = std::make_unique<QProcess>();
    p->setProgram(QDir(folder).filePath("vdy"));
    p->setWorkingDirectory(workDir.isEmpty() ? folder : workDir);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start();
    return p;
}

} // namespace fixtures
