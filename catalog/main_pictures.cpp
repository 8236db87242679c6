// vdy-catalog-pictures: draws the pictures built into the chart windows and the analog window.
#include "catalog/catalogue.h"

#include "metafile/wmf.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <cstdio>

namespace {

// QSaveFile replaces an existing file only when commit succeeds. A failed open, a short write or a
// failed commit all throw catalog::Error.
void save(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw catalog::Error((path + QStringLiteral(": cannot be written")).toStdString());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Exactly one argument, the output directory, is required; anything else returns 2 before
    // fonts are registered.
    if (args.size() != 2) {
        std::fputs("usage: vdy-catalog-pictures DIR\n", stderr);
        return 2;
    }
    wmf::registerFonts();
    try {
        const QString& dir = args[1];
        // mkpath also succeeds when the directory already exists.
        if (!QDir().mkpath(dir))
            throw catalog::Error((dir + QStringLiteral(": cannot be created")).toStdString());
        const catalog::BuiltinPictures p = catalog::builtinPictures();
        save(dir + QStringLiteral("/aero_background.wmf"), p.aeroBackground);
        save(dir + QStringLiteral("/power_sample.wmf"), p.powerSample);
        save(dir + QStringLiteral("/analog_background.wmf"), p.analogBackground);
        // QImage::save reports failure only through its return value, which is checked here and
        // turned into an error.
        if (!p.analogLegend.save(dir + QStringLiteral("/analog_legend.bmp"), "BMP"))
            throw catalog::Error("analog_legend.bmp: cannot be written");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vdy-catalog-pictures: %s\n", e.what());
        return 1;
    }
}
