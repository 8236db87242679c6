// vdy-cli wmf-info / wmf-render: inspect and draw Windows metafiles.
#include "cli/commands.h"
#include "cli/options.h"
#include "metafile/wmf.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <array>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>

namespace {

// The file's bytes; a file the player would refuse for its size is not read at all.
bool readFile(const QString& path, QByteArray& out) {
    try {
        out = wmf::readFile(path);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(vdy::messageOf(e)));
        return false;
    }
}

int unreadable(const QString& path, const std::exception& e) {
    std::fprintf(stderr, "%s: unreadable metafile: %s\n", qPrintable(path),
                 qPrintable(vdy::messageOf(e)));
    return 1;
}

uint32_t crc32(const char* p, qsizetype n, uint32_t crc = 0) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (qsizetype i = 0; i < n; ++i)
        crc = table[(crc ^ uint8_t(p[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void chunk(QByteArray& out, const char* type, const QByteArray& body) {
    auto be32 = [&](uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        out.append(b, 4);
    };
    be32(uint32_t(body.size()));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(body);
    be32(crc32(out.constData() + start, out.size() - start));
}

// A plain RGBA PNG, written directly: the pictures are mostly transparent, so fast zlib
// without row filters is both small and several times quicker than the general writer.
bool savePng(const QImage& image, const QString& path) {
    const QImage img = image.format() == QImage::Format_ARGB32_Premultiplied
                           ? image
                           : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = img.width(), h = img.height();
    QByteArray raw(qsizetype(h) * (qsizetype(w) * 4 + 1), Qt::Uninitialized);
    char* o = raw.data();
    for (int y = 0; y < h; ++y) {
        *o++ = 0; // filter: none
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb v = qAlpha(row[x]) == 255 || row[x] == 0 ? row[x] : qUnpremultiply(row[x]);
            *o++ = char(qRed(v));
            *o++ = char(qGreen(v));
            *o++ = char(qBlue(v));
            *o++ = char(qAlpha(v));
        }
    }
    QByteArray ihdr;
    for (int v : {w, h}) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        ihdr.append(b, 4);
    }
    ihdr.append(char(8)); // bit depth
    ihdr.append(char(6)); // RGBA
    ihdr.append(3, '\0'); // compression, filter, interlace
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", qCompress(raw, 1).mid(4)); // qCompress prefixes the length
    chunk(out, "IEND", QByteArray());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size() && f.flush();
}

} // namespace

int cmdWmfInfo(const QStringList& args) {
    cli::CommandLine line("wmf-info FILE", {});
    if (!line.allowPositional().parse(args))
        return cli::kUsage;
    if (line.positional().size() != 1)
        return line.usageError(QStringLiteral("give one file"));
    const QString& file = line.positional().front();
    QByteArray data;
    if (!readFile(file, data))
        return 1;
    try {
        const wmf::Metafile m = wmf::Metafile::parse(data);
        const wmf::Info& i = m.info();
        std::printf("file: %s (%lld bytes)\n", qPrintable(file), qint64(data.size()));
        std::printf("placeable: %s\n", i.placeable ? "yes" : "no");
        if (i.placeable)
            std::printf("checksum: 0x%04x (%s)\n", i.checksum, i.checksumOk ? "ok" : "WRONG");
        std::printf("bounding box: %d %d %d %d%s\n", i.left, i.top, i.right, i.bottom,
                    i.placeable ? "" : " (derived from the records)");
        std::printf("units per inch: %d\n", i.unitsPerInch);
        const QSizeF n = m.naturalSize();
        std::printf("natural size: %.1f x %.1f px at 96 dpi\n", n.width(), n.height());
        std::printf("header: size %u words, version 0x%04x, declared size %u words, objects %u, "
                    "largest record %u words\n",
                    i.headerSize, i.version, i.declaredSize, i.numberOfObjects, i.largestRecord);
        std::printf("records: %d\n", i.recordCount);
        for (const auto& [fn, count] : i.recordsByFunction)
            std::printf("  %-22s 0x%04x %6d\n", wmf::functionName(fn), fn, count);
        if (i.skippedRecords > 0)
            std::printf("skipped records: %d (first: %s)\n", i.skippedRecords,
                        qPrintable(i.firstSkipped));
        return 0;
    } catch (const std::exception& e) {
        return unreadable(file, e);
    }
}

namespace {

constexpr const char* kRenderUsage = "wmf-render FILE OUT.png --size WxH [--stretch]";

cli::CommandLine renderLine() {
    cli::CommandLine line(kRenderUsage, {"--size"}, {"--stretch"});
    line.allowPositional();
    return line;
}

} // namespace

bool wmfRenderNeedsGui(const QStringList& args) {
    cli::CommandLine line = renderLine();
    if (line.read(args) || line.positional().isEmpty())
        return false; // the command itself reports it
    try {
        const wmf::Metafile m = wmf::Metafile::parse(wmf::readFile(line.positional().front()));
        const auto& byFunction = m.info().recordsByFunction;
        return byFunction.count(0x0521) || byFunction.count(0x0A32); // TextOut, ExtTextOut
    } catch (const std::exception&) {
        return false;
    }
}

int cmdWmfRender(const QStringList& args) {
    cli::CommandLine line = renderLine();
    if (!line.parse(args))
        return cli::kUsage;
    static const QRegularExpression re(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const auto match = re.match(line.value("--size"));
    const QSize size =
        match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
    const bool stretch = line.has("--stretch");
    const QStringList pos = line.positional();
    if (pos.size() != 2)
        return line.usageError(QStringLiteral("give the metafile and the image to write"));
    if (!line.has("--size"))
        return line.usageError(QStringLiteral("missing arguments"));
    if (size.width() < 1 || size.height() < 1 || size.width() > 16384 || size.height() > 16384)
        return line.usageError(QStringLiteral("--size takes WxH from 1x1 to 16384x16384, not '%1'")
                                   .arg(line.value("--size")));
    QByteArray data;
    if (!readFile(pos[0], data))
        return 1;
    std::optional<wmf::Metafile> m;
    try {
        m = wmf::Metafile::parse(data);
    } catch (const std::exception& e) {
        return unreadable(pos[0], e);
    }
    data = QByteArray();
    try {
        const QImage img =
            m->render(size, stretch ? wmf::Fit::Stretch : wmf::Fit::KeepAspectTopLeft);
        if (img.isNull())
            throw std::bad_alloc();
        if (!savePng(img, pos[1])) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(pos[1]));
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "cannot draw %s at %dx%d: not enough memory\n", qPrintable(pos[0]),
                     size.width(), size.height());
        return 1;
    }
}
