// vdy-catalog-build: writes the demo catalogue, or preview images of its charts.
#include "catalog/catalogue.h"
#include "jet/writer.h"
#include "metafile/wmf.h"
#include "platform/settings.h"
#include "zrv/fanmodel.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <cstdio>

namespace {

// Prints the two accepted command forms to stderr; every caller then returns exit code 2.
void usage() {
    std::fputs("usage:\n"
               "  vdy-catalog-build --model ZRVDATA --data DIR --ini VDY.INI --out FILE.mdb\n"
               "  vdy-catalog-build --model ZRVDATA --data DIR --preview DIR\n",
               stderr);
}

// A stored picture, found as the windows find it: the metafile key in the first 1020 bytes.
wmf::Metafile stored(const QByteArray& field) {
    // The key may start at any offset from 0 to 1019 within the first 1024 bytes. Parsing begins
    // at the key, so any bytes stored before it are skipped. A missing or late key throws
    // wmf::Error, which main reports with exit code 1.
    static const QByteArray key("\xD7\xCD\xC6\x9A", 4);
    const int at = field.left(1024).indexOf(key);
    if (at < 0 || at > 1019)
        throw wmf::Error("no metafile key");
    return wmf::Metafile::parse(field.mid(at));
}

// Uses the last column called "Name", since the loop does not stop at the first match. Cells that
// do not hold a QString are skipped. The result refers into t, so t must outlive it. No column or
// no matching row throws catalog::Error.
const jet::Row& rowNamed(const jet::TableData& t, const QString& name) {
    int col = -1;
    for (size_t i = 0; i < t.def.columns.size(); ++i)
        if (t.def.columns[i].name == QLatin1String("Name"))
            col = int(i);
    for (const jet::Row& r : t.rows)
        if (col >= 0 && std::get_if<QString>(&r[size_t(col)]) &&
            std::get<QString>(r[size_t(col)]) == name)
            return r;
    throw catalog::Error(("no row " + name).toStdString());
}

// Takes the first column with this name. std::get throws std::bad_variant_access when the cell
// does not hold bytes, and main's catch also reports that.
QByteArray field(const jet::TableData& t, const jet::Row& r, const char* name) {
    for (size_t i = 0; i < t.def.columns.size(); ++i)
        if (t.def.columns[i].name == QLatin1String(name))
            return std::get<QByteArray>(r[i]);
    throw catalog::Error(std::string("no field ") + name);
}

// Returns the first table whose definition carries this name; the reference stays valid only while
// ts does.
const jet::TableData& table(const std::vector<jet::TableData>& ts, const char* name) {
    for (const auto& t : ts)
        if (t.def.name == QLatin1String(name))
            return t;
    throw catalog::Error(std::string("no table ") + name);
}

// The window's red duty-point marker and cross-hair, for the previews only.
void dutyPoint(QPainter& p, const catalog::AeroFrame& f, int q, int pr) {
    // These are the AeroFrame formulas rounded with qRound. For frame A with q 15000: 15000 * 651
    // / 30000 + 251 = 576.5, which gives 577. With pressure 1000: 584 - 1000 * 494 / 1700 ≈ 293.4,
    // which gives 293.
    const int vx = qRound(double(q) * f.wx / f.qFull + f.xL);
    const int hy = qRound(f.yL - double(pr) * f.hy / f.pFull);
    p.fillRect(f.hLineLeft, hy, f.hLineWidth, 2, Qt::red);
    p.fillRect(vx, f.vLineTop, 2, f.vLineHeight, Qt::red);
    // The 10 x 10 square starts 4 pixels before each 2-pixel line, so its centre lies on the
    // centre of both lines.
    p.fillRect(vx - 4, hy - 4, 10, 10, Qt::red);
}

void writePreviews(const std::vector<jet::TableData>& ts, const QString& dir) {
    QDir().mkpath(dir);
    // All four tables are looked up before any image is drawn, so a missing table throws before a
    // single preview file exists.
    const auto& images = table(ts, "VentDY_Images");
    const auto& zev = table(ts, "VentDY_ZEV");
    const auto& tn = table(ts, "VentDY_TN");
    const auto& analog = table(ts, "VentDY_Analog");
    // The image is 998 x 670, the aerodynamic window's size. Drawing order is background, then
    // duty point, then the fan's curves, so the curves lie over the cross-hair. A q of 0 or less
    // draws no duty point.
    auto aero = [&](const char* bg, const jet::TableData& t, const QString& fan, const char* out,
                    const catalog::AeroFrame& f, int q, int pr) {
        QImage img(998, 670, QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(240, 240, 240));
        QPainter p(&img);
        stored(field(images, rowNamed(images, QString::fromLatin1(bg)), "Image"))
            .play(p, QRectF(0, 0, 998, 670));
        if (q > 0)
            dutyPoint(p, f, q, pr);
        stored(field(t, rowNamed(t, fan), "Graf")).play(p, QRectF(0, 0, 998, 670));
        p.end();
        img.save(dir + QLatin1Char('/') + QLatin1String(out));
    };
    aero("Graf_1", zev, QStringLiteral("ГЕЛА-048-5,5/2900-01"), "chart-aero-frame-a.png",
         catalog::kFrameA, 15000, 1000);
    aero("Graf_2", zev, QStringLiteral("ГЕЛА-065-22/2900-01"), "chart-aero-frame-c.png",
         catalog::kFrameC, 25000, 1700);
    aero("Graf_31", tn, QStringLiteral("ТН-30-45-046-3/2900-01"), "chart-aero-frame-b.png",
         catalog::kFrameB, 10000, 500);
    {
        QImage img(560, 700, QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(240, 240, 240));
        QPainter p(&img);
        // The power window stretches its one picture to 560 x 700, so Fit::Stretch is used here in
        // place of the default fit.
        stored(field(zev, rowNamed(zev, QStringLiteral("ГЕЛА-065-22/2900-01")), "Graf_Power"))
            .play(p, QRectF(0, 0, 560, 700), wmf::Fit::Stretch);
        p.end();
        img.save(dir + QStringLiteral("/chart-power.png"));
    }
    {
        const catalog::BuiltinPictures b = catalog::builtinPictures();
        QImage img(681, 457, QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(240, 240, 240));
        QPainter p(&img);
        const QRectF area(0, 0, 681, 457);
        // Three layers are drawn in order: the built-in analog background, a fan's curves, and an
        // analog's Graf_1 curves over both.
        wmf::Metafile::parse(b.analogBackground).play(p, area);
        stored(field(zev, rowNamed(zev, QStringLiteral("ГЕЛА-056-1,5/1450-01")), "Graf"))
            .play(p, area);
        stored(field(analog, rowNamed(analog, QStringLiteral("ВОД-5-1,1/1450")), "Graf_1"))
            .play(p, area);
        QImage legend = b.analogLegend.convertToFormat(QImage::Format_ARGB32);
        // Pure white pixels become 0, which is fully transparent, so the legend's ground does not
        // hide anything beneath it.
        for (int y = 0; y < legend.height(); ++y)
            for (int x = 0; x < legend.width(); ++x)
                if (legend.pixel(x, y) == qRgb(255, 255, 255))
                    legend.setPixel(x, y, 0);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The legend is drawn 521 pixels wide and keeps its 813:52 proportions, which makes it
        // about 33.3 pixels tall.
        p.drawImage(QRectF(120, 420, 521, 521.0 * 52 / 813), legend);
        p.end();
        img.save(dir + QStringLiteral("/chart-analog.png"));
    }
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the tool paint and load fonts without a display, unless the
    // caller has already chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    wmf::registerFonts();
    QString model, data, ini, out, preview;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Each option takes the next argument as its value. A repeated option keeps its last
        // value. An unknown option, or one given with no value after it, ends with usage and exit
        // code 2.
        QString* target = a == QLatin1String("--model")     ? &model
                          : a == QLatin1String("--data")    ? &data
                          : a == QLatin1String("--ini")     ? &ini
                          : a == QLatin1String("--out")     ? &out
                          : a == QLatin1String("--preview") ? &preview
                                                            : nullptr;
        if (!target || i + 1 >= args.size()) {
            usage();
            return 2;
        }
        *target = args[++i];
    }
    try {
        // --model and --data are always required. Exactly one of --out or --preview must be given,
        // and --out also requires --ini.
        if (model.isEmpty() || data.isEmpty() || (out.isEmpty() == preview.isEmpty()) ||
            (!out.isEmpty() && ini.isEmpty())) {
            usage();
            return 2;
        }
        // The model is loaded and the tables are built before the mode is chosen, so errors from
        // either appear in both modes.
        const fanmodel::Model m = fanmodel::Model::load(model.toStdString());
        const std::vector<jet::TableData> tables = catalog::buildTables(m, data);
        if (!preview.isEmpty()) {
            writePreviews(tables, preview);
            return 0;
        }
        if (!QFile::exists(ini))
            throw catalog::Error((ini + QStringLiteral(": no such settings file")).toStdString());
        const auto password =
            platform::readIniValue(ini, QStringLiteral("Database"), QStringLiteral("Password"));
        // A missing key and an empty password are both rejected before any output file is written.
        if (!password || password->isEmpty())
            throw catalog::Error((ini + QStringLiteral(": no [Database] Password")).toStdString());
        jet::Writer w(*password);
        for (const auto& t : tables)
            w.addTable(t);
        w.save(out);
        std::printf("%s: %zu tables\n", qPrintable(out), tables.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vdy-catalog-build: %s\n", e.what());
        return 1;
    }
}
