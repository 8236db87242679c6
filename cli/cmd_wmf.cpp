// vdy-cli wmf-info / wmf-render: inspect and draw Windows metafiles.
#include "base/safefile.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "metafile/wmf.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <zlib.h>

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

void chunk(QByteArray& out, const char* type, const QByteArray& body) {
    auto be32 = [&](uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        out.append(b, 4);
    };
    be32(uint32_t(body.size()));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(body);
    be32(uint32_t(::crc32(::crc32(0, nullptr, 0),
                          reinterpret_cast<const Bytef*>(out.constData() + start),
                          uInt(out.size() - start))));
}

// The image data of a plain RGBA PNG, compressed as it is made: every row behind its filter
// byte (none), deflated with the fast setting. Nothing when zlib fails.
std::optional<QByteArray> pngImageData(const QImage& rgba) {
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK)
        return std::nullopt;
    QByteArray out;
    bool ok = true;
    // Feeds the bytes, growing the output as it fills, until the flush asked for is done.
    auto feed = [&](const uchar* bytes, size_t size, int flush) {
        z.next_in = const_cast<uchar*>(bytes);
        z.avail_in = uInt(size);
        for (;;) {
            if (out.size() - qsizetype(z.total_out) < 16384)
                out.resize(std::max<qsizetype>(out.size() * 2, 65536));
            z.next_out = reinterpret_cast<uchar*>(out.data()) + z.total_out;
            z.avail_out = uInt(out.size() - qsizetype(z.total_out));
            const int r = deflate(&z, flush);
            if (r == Z_STREAM_END || (r == Z_OK && flush == Z_NO_FLUSH && z.avail_in == 0))
                return;
            if (r != Z_OK && r != Z_BUF_ERROR) {
                ok = false;
                return;
            }
        }
    };
    const uchar filterNone = 0;
    const size_t rowBytes = size_t(rgba.width()) * 4;
    for (int y = 0; y < rgba.height() && ok; ++y) {
        feed(&filterNone, 1, Z_NO_FLUSH);
        feed(rgba.constScanLine(y), rowBytes, Z_NO_FLUSH);
    }
    if (ok)
        feed(nullptr, 0, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return ok ? std::optional<QByteArray>(out) : std::nullopt;
}

// A plain RGBA PNG, written directly: the pictures are mostly transparent, so fast zlib
// without row filters is both small and several times quicker than the general writer.
bool savePng(QImage img, const QString& path) {
    // Straight (not premultiplied) alpha, bytes in PNG's order, converted in place.
    img.convertTo(QImage::Format_RGBA8888);
    if (img.isNull())
        throw std::bad_alloc();
    const std::optional<QByteArray> data = pngImageData(img);
    if (!data)
        return false;
    QByteArray ihdr;
    for (int v : {img.width(), img.height()}) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        ihdr.append(b, 4);
    }
    ihdr.append(char(8)); // bit depth
    ihdr.append(char(6)); // RGBA
    ihdr.append(3, '\0'); // compression, filter, interlace
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", *data);
    chunk(out, "IEND", QByteArray());
    vdy::writeFileAtomically(path, out);
    return true;
}

} // namespace

int cmdWmfInfo(const QStringList& args) {
    cli::CommandLine line(cli::usageOf("wmf-info"), {});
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

cli::CommandLine renderLine() {
    cli::CommandLine line(cli::usageOf("wmf-render"), {"--size"}, {"--stretch"});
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
        QImage img = m->render(size, stretch ? wmf::Fit::Stretch : wmf::Fit::KeepAspectTopLeft);
        if (img.isNull())
            throw std::bad_alloc();
        if (!savePng(std::move(img), pos[1])) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(pos[1]));
            return 1;
        }
        return 0;
    } catch (const vdy::Error& e) {
        std::fprintf(stderr, "vdy-cli: %s\n", e.message().toUtf8().constData());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "cannot draw %s at %dx%d: not enough memory\n", qPrintable(pos[0]),
                     size.width(), size.height());
        return 1;
    }
}
