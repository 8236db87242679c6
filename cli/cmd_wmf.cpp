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
#include <cstring>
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

// A long run of zero bytes (a transparent margin, whole rows of it) costs the compressor as much
// as a picture; as one block of fixed codes (a zero, then copies of 258 bytes from one byte back)
// it costs nothing. Shorter runs are not worth restarting the compressor for.
constexpr size_t kZeroRunBlock = size_t(64) * 1024;

// Bits of a deflate stream, first bit lowest, appended to `out`.
class BitWriter {
public:
    explicit BitWriter(QByteArray& out) : m_out(out) {}
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    // A Huffman code, whose bits go highest first.
    void code(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void align() {
        if (m_count > 0)
            m_out.append(char(m_acc));
        m_acc = 0;
        m_count = 0;
    }

private:
    void bit(uint32_t b) {
        m_acc |= b << m_count;
        if (++m_count == 8)
            align();
    }
    QByteArray& m_out;
    uint32_t m_acc = 0;
    int m_count = 0;
};

// `n` zero bytes as a fixed-code block, then an empty stored block to end on a byte boundary.
void appendZeroBlock(QByteArray& out, size_t n) {
    BitWriter w(out);
    w.bits(0, 1);    // not the last block
    w.bits(1, 2);    // fixed codes
    w.code(0x30, 8); // the literal 0
    for (size_t left = n - 1; left > 0;) {
        if (left >= 258) {
            w.code(0xC5, 8); // length 258
            w.code(0, 5);    // distance 1
            left -= 258;
        } else {
            w.code(0x30, 8);
            --left;
        }
    }
    w.code(0, 7); // end of block
    w.bits(0, 3); // a stored block, not the last
    w.align();
    out.append("\x00\x00\xff\xff", 4);
}

// The image data of a plain RGBA PNG, compressed as it is made: every row behind its filter
// byte (none), deflated with the fast setting, long runs of transparency as blocks of their
// own. Nothing when zlib fails.
std::optional<QByteArray> pngImageData(const QImage& rgba) {
    z_stream z{};
    // A raw stream: the zlib header and checksum are written here, around blocks made both by
    // zlib and by appendZeroBlock.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray out("\x78\x01", 2);
    qsizetype used = out.size();
    uLong adler = adler32(0, nullptr, 0);
    bool ok = true;
    // Feeds the bytes, growing the output as it fills, until the flush asked for is done.
    auto feed = [&](const uchar* bytes, size_t size, int flush) {
        z.next_in = const_cast<uchar*>(bytes);
        z.avail_in = uInt(size);
        if (size > 0)
            adler = adler32(adler, bytes, uInt(size));
        for (;;) {
            if (out.size() - used < 16384)
                out.resize(std::max<qsizetype>(out.size() * 2, 65536));
            z.next_out = reinterpret_cast<uchar*>(out.data()) + used;
            z.avail_out = uInt(out.size() - used);
            const int r = deflate(&z, flush);
            used = out.size() - qsizetype(z.avail_out);
            if (r == Z_STREAM_END)
                return;
            if (r == Z_OK && z.avail_in == 0 && (flush == Z_NO_FLUSH || z.avail_out > 0))
                return;
            if (r == Z_BUF_ERROR && z.avail_in == 0 && flush != Z_FINISH)
                return; // nothing left to flush
            if (r != Z_OK && r != Z_BUF_ERROR) {
                ok = false;
                return;
            }
        }
    };
    static const uchar kZeros[kZeroRunBlock] = {};
    size_t pendingZeros = 0;
    auto flushZeros = [&] {
        if (pendingZeros >= kZeroRunBlock) {
            feed(nullptr, 0, Z_FULL_FLUSH); // zlib's blocks end on a byte boundary
            out.resize(used);
            appendZeroBlock(out, pendingZeros);
            used = out.size();
            // zlib must not refer back to bytes it did not see.
            ok = ok && deflateReset(&z) == Z_OK;
            // The checksum of n zero bytes: the sum stays 1, the sum of sums is n.
            const uLong zerosAdler = (uLong(pendingZeros % 65521) << 16) | 1;
            adler = adler32_combine(adler, zerosAdler, z_off_t(pendingZeros));
        } else if (pendingZeros > 0) {
            feed(kZeros, pendingZeros, Z_NO_FLUSH);
        }
        pendingZeros = 0;
    };
    const int width = rgba.width();
    for (int y = 0; y < rgba.height() && ok; ++y) {
        ++pendingZeros; // the filter byte: none
        const uchar* row = rgba.constScanLine(y);
        for (int x = 0; x < width && ok;) {
            int end = x;
            // Whole pixels: a transparent pixel is four zero bytes.
            auto zero = [&](int i) {
                uint32_t v;
                std::memcpy(&v, row + size_t(i) * 4, 4);
                return v == 0;
            };
            if (zero(x)) {
                while (end < width && zero(end))
                    ++end;
                pendingZeros += size_t(end - x) * 4;
            } else {
                while (end < width && (!zero(end) || (end + 1 < width && !zero(end + 1))))
                    ++end;
                flushZeros();
                feed(row + size_t(x) * 4, size_t(end - x) * 4, Z_NO_FLUSH);
            }
            x = end;
        }
    }
    if (ok)
        flushZeros();
    if (ok)
        feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    if (!ok)
        return std::nullopt;
    out.resize(used);
    for (int shift : {24, 16, 8, 0})
        out.append(char(adler >> shift));
    return out;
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
    if (!cli::outputApartFromInputs(pos[1], {pos[0]}))
        return cli::kFailed;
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
