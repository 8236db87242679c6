// Tests of the metafile player and writer.
#include "metafile/wmf.h"
#include "metafile/wmf_p.h"
#include "metafile/wmfwriter.h"

#include "base/codepages.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using namespace wmf;
using vdy::fromCp1251;
using vdy::toCp1251;

namespace {

// The catalogue's chart frame: 6791 x 4562 units at 1000 per inch, shown in 998 x 670.
const QRect kChartBox(0, 0, 6791, 4562);
const QSize kChartSize(998, 670);

// Appends the low byte, then the high byte. The masks keep the two's-complement low word, so -5
// comes out as FB FF, which lets tests write negative words.
QByteArray le16(int v) {
    QByteArray b;
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
    return b;
}
// Little-endian dword: the low word goes first, then the high word, each through le16.
QByteArray le32(uint32_t v) {
    return le16(int(v & 0xFFFF)) + le16(int(v >> 16));
}
// Packs 16-bit words in order. Metafile record sizes and most record parameters are counted in
// these words.
QByteArray words(std::initializer_list<int> ws) {
    QByteArray b;
    for (int w : ws)
        b += le16(w);
    return b;
}

// Each byte is cast to uint8_t before shifting, so a byte above 0x7F is not sign-extended into the
// high bits. The caller keeps at + 1 inside b.
uint16_t rd16(const QByteArray& b, int at) {
    return uint16_t(uint8_t(b.at(at)) | (uint8_t(b.at(at + 1)) << 8));
}
// Two little-endian words, low word first; the same layout le32 writes.
uint32_t rd32(const QByteArray& b, int at) {
    return rd16(b, at) | (uint32_t(rd16(b, at + 2)) << 16);
}

// Offsets (in the whole file) of the records, in order, EOF included.
QList<int> recordOffsets(const QByteArray& file) {
    // Walks the record chain. It assumes a 22-byte placeable header and an 18-byte (nine-word)
    // metafile header before the first record. Each record opens with a dword size in words and a
    // word function number.
    QList<int> out;
    // Only right for files that keep the placeable header. A file cut with mid(22) would be read
    // from the wrong place.
    int at = 22 + 18;
    // Six bytes hold the size dword and the function word; a shorter tail is not read as a record.
    while (at + 6 <= file.size()) {
        out << at;
        const uint32_t w = rd32(file, at);
        const uint16_t f = rd16(file, at + 4);
        // Function 0 is the end-of-file record and ends the walk after it is listed. A size below
        // three words would not advance past the record's own header; size 0 would loop forever.
        if (f == 0 || w < 3)
            break;
        // The size counts 16-bit words, so a three-word EOF record spans six bytes.
        at += int(w) * 2;
    }
    return out;
}
int findRecord(const QByteArray& file, uint16_t function) {
    // Returns the first record with that function. Any found offset is at least 40, so tests can
    // check the result with > 0, and -1 means no record had that function.
    for (int at : recordOffsets(file))
        if (rd16(file, at + 4) == function)
            return at;
    return -1;
}

QImage renderInto(const QByteArray& file, QSize image, QRectF target, Fit fit) {
    // Strict parsing makes any parse error throw, which fails the calling test instead of
    // rendering a partial picture.
    const Metafile m = Metafile::parse(file, Strictness::Strict);
    QImage img(image, QImage::Format_ARGB32_Premultiplied);
    // A transparent start means every pixel the player does not touch keeps alpha 0, which is what
    // the alphaAt checks look for.
    img.fill(Qt::transparent);
    QPainter p(&img);
    m.play(p, target, fit);
    // Ends painting so all drawing reaches img before it is returned.
    p.end();
    return img;
}

int alphaAt(const QImage& img, int x, int y) {
    return qAlpha(img.pixel(x, y));
}

// A small DIB: 40-byte header, 24 bits per pixel, bottom-up, all pixels one colour.
QByteArray dib24(int w, int h, QColor c) {
    // Forty header bytes: the size 40, width, a positive height (bottom-up rows), 1 plane, 24
    // bits, compression 0, and five zero dwords for image size, resolutions and colour counts
    // (4+4+4+2+2+24).
    QByteArray b = le32(40) + le32(uint32_t(w)) + le32(uint32_t(h)) + le16(1) + le16(24) + le32(0) +
                   le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
    // Rows are padded to a multiple of four bytes. For w = 2 that is (48 + 31) / 32 * 4 = 8 bytes,
    // six of pixels and two of padding; for w = 20 it is exactly 60.
    const int stride = ((w * 24 + 31) / 32) * 4;
    for (int y = 0; y < h; ++y) {
        QByteArray row;
        for (int x = 0; x < w; ++x) {
            // DIB pixels are stored blue, green, red.
            row.append(char(c.blue()));
            row.append(char(c.green()));
            row.append(char(c.red()));
        }
        // Pads the row to the stride with zero bytes.
        row.append(QByteArray(stride - row.size(), '\0'));
        b += row;
    }
    return b;
}

// Reduces an image to block averages (premultiplied), for tolerant comparisons.
QImage blocks(const QImage& img, int n) {
    // Smooth scaling down by n averages roughly n x n neighbourhoods. Integer division drops the
    // last partial block, so 998 px at n = 8 gives 124 blocks.
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(img.width() / n, img.height() / n, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Result of compareImages. mismatch is measured only over blocks that at least one image drew.
struct Compare {
    double mismatch = 0; // share of drawn blocks that differ clearly
    // Counts of blocks each image drew, with alpha above 24 of 255. sharedFiles uses drawnOurs to
    // catch an empty render.
    int drawnOurs = 0, drawnRef = 0;
};
Compare compareImages(const QImage& ours, const QImage& ref) {
    // The caller crops ours to the reference's size, so both grids of 8 x 8 blocks line up cell
    // for cell.
    const QImage a = blocks(ours, 8), b = blocks(ref, 8);
    Compare c;
    int drawn = 0, bad = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A block counts as drawn at alpha above 24. Faint antialiased fringes that land in a
            // block with little coverage stay below it.
            const bool dp = qAlpha(p) > 24, dq = qAlpha(q) > 24;
            c.drawnOurs += dp;
            c.drawnRef += dq;
            // Blocks empty in both images are left out, so a small drawing on a big blank canvas
            // is not diluted toward zero mismatch.
            if (!dp && !dq)
                continue;
            ++drawn;
            // The largest difference over alpha and the three channels. Alpha 200 against 120
            // gives d = 80, above 64, so that block counts as bad.
            const int d =
                std::max({std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                          std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            if (d > 64)
                ++bad;
        }
    // With no drawn block in either image the mismatch is 0 rather than a division by zero.
    c.mismatch = drawn ? double(bad) / drawn : 0;
    return c;
}

// Share of ink of each image that has ink of the other within `tolerance` pixels, over both
// images: 1 when every stroke lands where the other has one. Ink is what is clearly drawn;
// where one colour fills most of the picture (a background) and other colours draw on it,
// ink is only what stands out from that colour.
double inkAgreement(const QImage& a, const QImage& b, int tolerance = 2) {
    // Only the overlapping area is compared, so a reference a pixel or two smaller than ours is
    // still usable.
    const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    // Builds a w x h mask of ink for one image, after deciding whether the image has a dominant
    // background colour.
    auto inkOf = [&](const QImage& img) {
        const QImage i = img.convertToFormat(QImage::Format_ARGB32);
        QHash<QRgb, int> counts;
        int drawn = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (qAlpha(i.pixel(x, y)) > 96) {
                    ++drawn;
                    // The mask drops alpha and the low four bits of each channel, so near shades
                    // share a bucket. 0xFF12345B and 0xFF1A3F50 both fall into 0x103050.
                    ++counts[i.pixel(x, y) & 0x00F0F0F0];
                }
        // Picks the most frequent bucket among drawn pixels. With no drawn pixels it stays 0 and
        // most stays 0.
        QRgb common = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) {
                most = it.value();
                common = it.key();
            }
        // A pixel stands out when some channel is more than 64 away from the common bucket's base
        // colour.
        auto stands = [&](QRgb p) {
            return std::max({std::abs(qRed(p) - qRed(common)), std::abs(qGreen(p) - qGreen(common)),
                             std::abs(qBlue(p) - qBlue(common))}) > 64;
        };
        int standing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                standing += qAlpha(i.pixel(x, y)) > 96 && stands(i.pixel(x, y));
        // A background needs the common colour to cover over half of the whole overlap, not just
        // of the drawn pixels: more than 240000 at 800 x 600. More than 1% of drawn pixels must
        // also stand out from it; otherwise every drawn pixel is ink.
        const bool background = most > w * h / 2 && standing > drawn / 100;
        // Row-major, one byte per pixel: index y * w + x, the layout grow and the final loop also
        // use.
        std::vector<uint8_t> ink(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb p = i.pixel(x, y);
                ink[size_t(y) * size_t(w) + size_t(x)] =
                    qAlpha(p) > 96 && (!background || stands(p));
            }
        return ink;
    };
    // Ink grown by the tolerance, separably: rows, then columns.
    auto grow = [&](const std::vector<uint8_t>& ink) {
        // Dilates by a square of side 2 * tolerance + 1, as a row pass into across and then a
        // column pass into out. Each inner loop stops once its cell is set. At tolerance 2, ink at
        // x = 10 marks columns 8..12, then rows y - 2..y + 2 of those.
        std::vector<uint8_t> across(ink.size()), out(ink.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int d = -tolerance;
                     d <= tolerance && !across[size_t(y) * size_t(w) + size_t(x)]; ++d)
                    across[size_t(y) * size_t(w) + size_t(x)] =
                        x + d >= 0 && x + d < w && ink[size_t(y) * size_t(w) + size_t(x + d)];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int d = -tolerance; d <= tolerance && !out[size_t(y) * size_t(w) + size_t(x)];
                     ++d)
                    out[size_t(y) * size_t(w) + size_t(x)] =
                        y + d >= 0 && y + d < h && across[size_t(y + d) * size_t(w) + size_t(x)];
        return out;
    };
    const std::vector<uint8_t> inkA = inkOf(a), inkB = inkOf(b);
    // Each image's ink is grown, then tested against the other's raw ink, so a shift of up to two
    // pixels in either direction still matches.
    const std::vector<uint8_t> nearA = grow(inkA), nearB = grow(inkB);
    int64_t total = 0, matched = 0;
    for (size_t i = 0; i < inkA.size(); ++i) {
        total += inkA[i] + inkB[i];
        // Every ink pixel of either image adds one to total. It adds one to matched when the other
        // image has ink within the tolerance square, so the measure is the same whichever image
        // comes first.
        matched += (inkA[i] && nearB[i]) + (inkB[i] && nearA[i]);
    }
    // Two inkless images agree fully, 1.0, rather than dividing by zero.
    return total ? double(matched) / double(total) : 1.0;
}

} // namespace

// QtTest runs each private slot as a test function. A slot named with _data fills the row table
// that the slot of the same name reads through QFETCH.
class TestWmf : public QObject {
    Q_OBJECT
private slots:
    void sharedFiles_data();
    void sharedFiles();
    void malformed_data();
    void malformed();
    void writerHeader();
    void writerRejects_data();
    void writerRejects();
    void placement_data();
    void placement();
    void clipsToTarget();
    void penWidths_data();
    void penWidths();
    void fillModes_data();
    void fillModes();
    void pieDirection_data();
    void pieDirection();
    void objectSlots();
    void clipRects();
    void cyrillicText();
    void faceMetrics_data();
    void faceMetrics();
    void dxSpacing();
    void textPlacement_data();
    void textPlacement();
    void bitmap();
    void commandLine();
    void codePages_data();
    void codePages();
    void cp1251RoundTrip();
    void faces_data();
    void faces();
    void familyMapping_data();
    void familyMapping();
    void fontStyles_data();
    void fontStyles();
    void symbolText();
    void textOnlyPicture();
    void clipping_data();
    void clipping();
    void damagedRecords();
};

// --- files made by other programs ---

void TestWmf::sharedFiles_data() {
    // One row per file found, each with its own thresholds.
    QTest::addColumn<QString>("path");
    // Checked as a substring of the thrown Error's message.
    QTest::addColumn<QString>("rejectReason"); // non-empty: the file must be rejected with it
    QTest::addColumn<double>("maxMismatch");   // against the second opinion's drawing
    QTest::addColumn<double>("minAgreement");  // ink agreement with it, 2 pixels apart
    // VDY_SHARED_DATA is a string macro given at build time; the folder of files lives outside the
    // test.
    const QDir dir(QStringLiteral(VDY_SHARED_DATA "/wmf"));
    if (!dir.exists()) {
        // A single row with an empty path, which sharedFiles turns into a skip instead of the test
        // failing for lack of data.
        QTest::newRow("absent") << QString() << QString() << 0.0 << 0.0;
        return;
    }
    // Where our rules and the reference's differ, the allowance is wider; see the report.
    const QHash<QString, QString> reject{
        {QStringLiteral("14_"), QStringLiteral("past the end")},
        {QStringLiteral("28_"), QStringLiteral("not a metafile")},
        {QStringLiteral("D3_"), QStringLiteral("below the minimum")},
    };
    // 11: clip regions are not kept and Japanese faces are absent here; 20: viewport
    // records, regions and old-style bitmaps; 21: other symbol faces. All stay within 0.1.
    // 17's icon exists only in the embedded EMF copy, which is not played.
    const QHash<QString, double> allowance{{QStringLiteral("17_"), 0.9}};
    // Ink agreement is at least 0.9 except where the difference is understood:
    // 17: the icon (most of the ink) is only in the embedded EMF copy, and the second opinion
    //     sets its text about two logical units lower;
    // 21: the Wingdings, Wingdings 2 and Wingdings 3 tables; those faces are not installed
    //     here and have no agreed Unicode mapping (the Symbol table agrees).
    const QHash<QString, double> agreement{{QStringLiteral("17_"), 0.25},
                                           {QStringLiteral("21_"), 0.6}};
    // Only *.wmf files, sorted by name, so rows come in a fixed order.
    for (const QString& f : dir.entryList({QStringLiteral("*.wmf")}, QDir::Files, QDir::Name)) {
        // The thresholds are keyed by the file name's first three characters, such as "14_".
        const QString prefix = f.left(3);
        // value() falls back to an empty reason (accept), a mismatch allowance of 0.1 and an ink
        // agreement of 0.9 for files not listed.
        QTest::newRow(qPrintable(f))
            << dir.filePath(f) << reject.value(prefix) << allowance.value(prefix, 0.1)
            << agreement.value(prefix, 0.9);
    }
}

// A file either must be rejected with a given message, or must parse and render close enough to a
// reference drawing stored beside it.
void TestWmf::sharedFiles() {
    QFETCH(QString, path);
    QFETCH(QString, rejectReason);
    QFETCH(double, maxMismatch);
    QFETCH(double, minAgreement);
    // The empty path comes from the "absent" row.
    if (path.isEmpty())
        QSKIP("shared test data (" VDY_SHARED_DATA "/wmf) is absent");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    // Parsing must throw, and the message must name the reason; one accepted file here fails the
    // row.
    if (!rejectReason.isEmpty()) {
        try {
            Metafile::parse(data);
            QFAIL("a malformed file was accepted");
        } catch (const Error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(rejectReason), e.what());
        }
        return;
    }
    // Renders into 800 x 600 and saves the PNG under the build folder, so a failing row can be
    // inspected by eye.
    const Metafile m = Metafile::parse(data);
    const QImage ours = m.render(QSize(800, 600));
    QDir().mkpath(QStringLiteral(VDY_TEST_BUILD_DIR "/wmf-out"));
    const QString base = QFileInfo(path).completeBaseName();
    ours.save(QStringLiteral(VDY_TEST_BUILD_DIR "/wmf-out/") + base + QStringLiteral(".png"));
    // The fitted frame (drawing beyond it, inside the target, is kept: see clipsToTarget).
    const QSizeF n = m.naturalSize();
    // The scale that fits the natural size inside 800 x 600. A natural size of 400 x 300 gives s =
    // 2 and a frame of 800 x 600; 500 x 300 gives s = 1.6 and a frame of 800 x 480.
    const double s = std::min(800 / n.width(), 600 / n.height());
    const QRect frame(0, 0, int(std::ceil(n.width() * s)), int(std::ceil(n.height() * s)));
    // The corner pixel must be transparent unless the fitted frame already reaches it.
    QCOMPARE(alphaAt(ours, 799, 599) == 0 || frame.contains(799, 599), true);
    // The reference PNG shares the file's base name, in a sibling folder.
    const QString refPath = QFileInfo(path).dir().filePath(
        QStringLiteral("reference-libreoffice/") + base + QStringLiteral(".png"));
    QImage ref(refPath);
    // Files without a reference drawing stop after the render checks.
    if (ref.isNull())
        QSKIP("no reference drawing for this file");
    // The reference is cut to the fitted frame; ours is the whole target.
    QVERIFY(std::abs(ref.width() - frame.width()) <= 2 &&
            std::abs(ref.height() - frame.height()) <= 2);
    // Cropping ours to the reference size makes both block grids the same shape.
    const Compare c = compareImages(ours.copy(QRect(QPoint(0, 0), ref.size())), ref);
    // Uses the whole of ours; inkAgreement itself trims to the common size.
    const double agreement = inkAgreement(ours, ref);
    qInfo("%s: mismatch %.3f, drawn blocks ours %d, reference %d, ink agreement %.3f",
          qPrintable(base), c.mismatch, c.drawnOurs, c.drawnRef, agreement);
    // Guards against an empty render, which would otherwise pass with mismatch 0.
    QVERIFY(c.drawnOurs > 0);
    QVERIFY2(c.mismatch <= maxMismatch, qPrintable(QString::number(c.mismatch)));
    QVERIFY2(agreement >= minAgreement, qPrintable(QString::number(agreement)));
}

// --- hostile input, made by mutating writer output ---

namespace {
// A small valid file whose record offsets the mutations below depend on: window setup, a pen, a
// three-point polyline and a Cyrillic TextOut. The text must be encodable in Windows-1251, since
// writerRejects shows the writer throws otherwise.
QByteArray sampleFile() {
    Writer w(kChartBox, 1000);
    w.setWindowOrg(0, 0);
    w.setWindowExt(6791, 4562);
    const int pen = w.createPen(QColor(0, 124, 195), 2);
    w.selectObject(pen);
    w.polyline({{0, 0}, {100, 100}, {200, 50}});
    w.textOut(10, 10, QStringLiteral("Подача"));
    return w.finish();
}
void setWord(QByteArray& b, int at, int v) {
    // Overwrites two bytes in place; at + 2 must not pass b's size.
    memcpy(b.data() + at, le16(v).constData(), 2);
}
void setDword(QByteArray& b, int at, uint32_t v) {
    // Overwrites four bytes in place, used for the record size dword.
    memcpy(b.data() + at, le32(v).constData(), 4);
}
} // namespace

void TestWmf::malformed_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("reason"); // empty: must be accepted
    QTest::addColumn<bool>("skipped");   // accepted, but one record is skipped for the reason

    // Every row below is this file with one change, so each row's reason traces back to that
    // change.
    const QByteArray good = sampleFile();
    const int poly = findRecord(good, kPolyline);
    const int text = findRecord(good, kTextOut);
    // findRecord returns -1 when a record is missing, so this guards the offsets used by setWord
    // and setDword.
    QVERIFY(poly > 0 && text > 0);

    QTest::newRow("good strict") << good << true << QString() << false;
    // Dropping the 22-byte placeable header leaves a plain metafile, accepted without strict mode.
    QTest::newRow("good without placeable header") << good.mid(22) << false << QString() << false;

    QByteArray b = good;
    // Byte 20 is the low byte of the checksum word. Flipping its lowest bit makes the stored
    // checksum wrong while the rest stays intact.
    b[20] = char(b[20] ^ 0x01);
    QTest::newRow("bad checksum strict") << b << true << QStringLiteral("checksum") << false;
    QTest::newRow("bad checksum lenient") << b << false << QString() << false;

    b = good;
    // 0x00100000 words is 2 MiB, far past the end of the file.
    setDword(b, poly, 0x00100000);
    QTest::newRow("record size past end") << b << false << QStringLiteral("past the end") << false;
    b = good;
    // Zero words is below the three words a record header itself takes.
    setDword(b, poly, 0);
    QTest::newRow("record size zero") << b << false << QStringLiteral("below the minimum") << false;
    b = good;
    // The Polyline's first parameter is its point count. 30000 points would need 120000 bytes, so
    // only this record is skipped and parsing goes on.
    setWord(b, poly + 6, 30000);
    QTest::newRow("point count too large") << b << false << QStringLiteral("do not fit") << true;
    b = good;
    // Written as the word FB FF; the row expects the record to be skipped as not fitting.
    setWord(b, poly + 6, -5);
    QTest::newRow("negative point count") << b << false << QStringLiteral("do not fit") << true;
    b = good;
    // text + 6 is the TextOut length word; 2000 bytes cannot fit in the record.
    setWord(b, text + 6, 2000);
    QTest::newRow("string longer than record")
        << b << false << QStringLiteral("does not fit") << true;

    // The last six bytes are exactly the three-word EOF record. Strict mode demands it, lenient
    // mode does without it.
    QTest::newRow("cut before EOF strict")
        << good.left(good.size() - 6) << true << QStringLiteral("no end-of-file") << false;
    QTest::newRow("cut before EOF lenient")
        << good.left(good.size() - 6) << false << QString() << false;
    // Ten bytes into TextOut leaves its size dword claiming more words than remain.
    QTest::newRow("cut inside record")
        << good.left(text + 10) << false << QStringLiteral("past the end") << false;
    // What follows a clean end-of-file record is not part of the picture.
    QTest::newRow("bytes after EOF strict")
        << good + QByteArray(8, '\0') << true << QString() << false;
    // A trailing odd byte is tolerated like any other bytes after the EOF record.
    QTest::newRow("one padding byte after EOF strict")
        << good + QByteArray(1, '\0') << true << QString() << false;
    QTest::newRow("bytes after EOF lenient")
        << good + QByteArray(8, '\0') << false << QString() << false;
    // Two leading zero bytes move the placeable key off offset 0, so strict parsing does not find
    // the header.
    QTest::newRow("key not at offset 0 strict")
        << QByteArray(2, '\0') + good << true << QStringLiteral("no placeable") << false;
    // A file with no bytes at all.
    QTest::newRow("empty") << QByteArray() << false << QStringLiteral("cut short") << false;

    // Bitmaps: a huge one, one whose pixels are missing, an unknown header.
    auto withDib = [](const QByteArray& dib) {
        Writer w(kChartBox, 1000);
        w.raw(kStretchDIBits, le32(0x00CC0020) + words({0, 2, 2, 0, 0, 100, 100, 0, 0}) + dib);
        return w.finish();
    };
    // A 40-byte header (4+4+4+2+2+24) for 100000 x 100000 pixels at 24 bits, with no pixels at
    // all. The size alone must be refused before the missing data is noticed.
    QByteArray huge =
        le32(40) + le32(100000) + le32(100000) + le16(1) + le16(24) + QByteArray(24, '\0');
    QTest::newRow("huge bitmap") << withDib(huge) << false << QStringLiteral("too large") << true;
    // Keeps the 40-byte header and 160 pixel bytes; 20 rows of 60 bytes would need 1200.
    QTest::newRow("bitmap pixels missing") << withDib(dib24(20, 20, Qt::red).left(200)) << false
                                           << QStringLiteral("bitmap needs") << true;
    QByteArray odd = dib24(2, 2, Qt::red);
    // The first dword of a DIB is its header size; 7 matches no header the player reads.
    setDword(odd, 0, 7);
    QTest::newRow("unknown bitmap header")
        << withDib(odd) << false << QStringLiteral("header size 7") << true;
    // A well-formed bitmap must pass even strict parsing with no record skipped.
    QTest::newRow("good bitmap") << withDib(dib24(2, 2, Qt::red)) << true << QString() << false;
}

// Rows either parse, possibly with one record skipped, or must throw an Error naming the reason.
void TestWmf::malformed() {
    QFETCH(QByteArray, data);
    QFETCH(bool, strict);
    QFETCH(QString, reason);
    QFETCH(bool, skipped);
    const Strictness s = strict ? Strictness::Strict : Strictness::Lenient;
    // Rows with an empty reason are accepted outright. Since any string contains the empty string,
    // for them only the skipped count is really checked.
    if (reason.isEmpty() || skipped) {
        const Metafile m = Metafile::parse(data, s);
        QCOMPARE(m.info().skippedRecords, skipped ? 1 : 0);
        QVERIFY2(m.info().firstSkipped.contains(reason), qPrintable(m.info().firstSkipped));
        // A file with a skipped record must still render.
        QVERIFY(!m.render(QSize(64, 48)).isNull());
        return;
    }
    // Reached only for rows whose whole file must be refused.
    try {
        Metafile::parse(data, s);
        QFAIL("malformed data was accepted");
    } catch (const Error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
    }
}

// --- writer ---

void TestWmf::writerHeader() {
    // Left -100 and top 50 with width 6791 and height 4562 give right 6691 and bottom 4612 in the
    // header.
    Writer w(QRect(-100, 50, 6791, 4562), 1000);
    // Slots are handed out lowest first: this pen takes 0 and the brush takes 1.
    const int a = w.createPen(Qt::black, 0);
    const int b = w.createBrush(Qt::red);
    w.deleteObject(a);
    const int c = w.createFont(-120, QStringLiteral("Tahoma"));
    // Deleting slot 0 frees it, so the font takes 0 again instead of 2.
    QCOMPARE(c, a); // the freed slot is reused
    const int d = w.createPen(Qt::green, 3);
    // With 0 and 1 in use, the next object gets 2, and three slots are now in use at once.
    QCOMPARE(d, 2);
    Q_UNUSED(b);
    // 300 points make a record of 3 header words, 1 count word and 600 coordinate words: 604, the
    // largest record.
    w.polyline(QVector<QPoint>(300, QPoint(1, 2)));
    // QRect(10, 20, 30, 40) has right 40 and bottom 60, as the record holds them; 0x0004 is the
    // options word and {7, 9} is one dx per character.
    w.extTextOut(100, 200, QStringLiteral("Ab"), 0x0004, QRect(10, 20, 30, 40), {7, 9});
    const QByteArray f = w.finish();

    auto u16 = [&](int at) { return rd16(f, at); };
    auto u32 = [&](int at) { return rd32(f, at); };
    // The placeable header's key dword, at offset 0.
    QCOMPARE(u32(0), 0x9AC6CDD7u);
    // The bounding box sits at bytes 6 to 13 as signed words: left, top, right, bottom.
    QCOMPARE(int16_t(u16(6)), int16_t(-100));
    QCOMPARE(int16_t(u16(8)), int16_t(50));
    QCOMPARE(int16_t(u16(10)), int16_t(6691));
    QCOMPARE(int16_t(u16(12)), int16_t(4612));
    QCOMPARE(u16(14), uint16_t(1000));
    uint16_t sum = 0;
    // The checksum is the XOR of the ten words in bytes 0 to 19, stored at byte 20.
    for (int i = 0; i < 10; ++i)
        sum ^= u16(2 * i);
    QCOMPARE(u16(20), sum);
    // The standard metafile header starts at byte 22, just after the placeable header.
    QCOMPARE(u16(22), uint16_t(1));      // type
    QCOMPARE(u16(24), uint16_t(9));      // header size
    QCOMPARE(u16(26), uint16_t(0x0300)); // version
    // The file size dword counts the words from the metafile header to the end, not the placeable
    // header.
    QCOMPARE(qsizetype(u32(28)) * 2, f.size() - 22);
    // The object count is the peak number of slots in use, 3 here, not the number of objects
    // created.
    QCOMPARE(u16(32), uint16_t(3)); // most slots in use at once
    uint32_t largest = 0;
    for (int at : recordOffsets(f))
        largest = std::max(largest, u32(at));
    // The maximum record size field must equal the largest size the record walk finds.
    QCOMPARE(u32(34), largest);
    QCOMPARE(largest, 3u + 1u + 600u);
    // ExtTextOut: y, x, length, options, then left, top, right, bottom, string, dx.
    const int e = findRecord(f, kExtTextOut);
    QVERIFY(e > 0);
    // Parameters come y before x, then length 2, options 4, then the clip rectangle in the order
    // of the comment above.
    const QList<int> expect{200, 100, 2, 4, 10, 20, 40, 60};
    for (int i = 0; i < expect.size(); ++i)
        QCOMPARE(int(int16_t(u16(e + 6 + 2 * i))), expect[i]);
    // Record header 6 bytes plus eight parameter words (16 bytes) put the string at e + 22. "Ab"
    // is two bytes, an even length needing no pad, so the dx words follow at 24 and 26.
    QCOMPARE(f.mid(e + 22, 2), QByteArray("Ab"));
    QCOMPARE(int(u16(e + 24)), 7);
    QCOMPARE(int(u16(e + 26)), 9);

    // Parsing back what was written checks the writer and the reader against each other.
    const Metafile m = Metafile::parse(f, Strictness::Strict);
    QVERIFY(m.info().placeable && m.info().checksumOk);
    // Two pens were created, even though only three objects were ever in use together.
    QCOMPARE(m.info().recordsByFunction.at(kCreatePenIndirect), 2);
    // 6791 units at 1000 per inch, taken to 96 per inch, make 651.936 pixels across.
    QCOMPARE(m.naturalSize(), QSizeF(6791 * 96.0 / 1000, 4562 * 96.0 / 1000));
}

void TestWmf::writerRejects_data() {
    // An index into the switch in writerRejects.
    QTest::addColumn<int>("what");
    QTest::newRow("text outside 1251") << 0;
    QTest::newRow("face outside 1251") << 1;
    QTest::newRow("coordinate beyond 16 bits") << 2;
    QTest::newRow("dx array of wrong length") << 3;
    QTest::newRow("selecting a free slot") << 4;
}

void TestWmf::writerRejects() {
    QFETCH(int, what);
    Writer w(kChartBox, 1000);
    // The lambda is called at once, inside the macro, which passes only if the call throws Error.
    QVERIFY_THROWS_EXCEPTION(Error, [&] {
        switch (what) {
        case 0:
            // The superscript three has no Windows-1251 byte, so the whole string is refused
            // although the rest would encode.
            w.textOut(0, 0, QStringLiteral("Расход, м³/ч"));
            break;
        case 1:
            // The face name goes through the same 1251 encoding as text.
            w.createFont(-100, QStringLiteral("字体"));
            break;
        case 2:
            // 40000 is above 32767, the largest signed 16-bit coordinate.
            w.lineTo(40000, 0);
            break;
        case 3:
            // Three characters but only two dx values.
            w.extTextOut(0, 0, QStringLiteral("abc"), 0, {}, {1, 2});
            break;
        default:
            // A fresh writer has created nothing, so slot 0 is free.
            w.selectObject(0);
            break;
        }
    }());
}

// --- placement in the chart frame ---

void TestWmf::placement_data() {
    // Numbers derived from the scales named below, rounded to device pixels, with right and bottom
    // edges inclusive.
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<QPoint>("offset");    // where the target rectangle starts in the image
    QTest::addColumn<bool>("flipY");       // window origin at the bottom, negative y extent
    QTest::addColumn<QRect>("expectFill"); // pixels of Rectangle(3400, 1000, 6000, 2000)
    QTest::addColumn<int>("expectLineX");  // column of the line at x = 3400
    // Keep: scale 670/4562 on both axes. Stretch: 998/6791 across, 670/4562 down.
    QTest::newRow("keep") << false << QPoint(0, 0) << false
                          << QRect(QPoint(499, 147), QPoint(880, 293)) << 499;
    // Across, 998/6791: 3400 gives 499.7, then 500; 6000 gives 881.8, last pixel 881. Rows match
    // keep.
    QTest::newRow("stretch") << true << QPoint(0, 0) << false
                             << QRect(QPoint(500, 147), QPoint(881, 293)) << 500;
    // The keep row moved by the target offset (50, 40).
    QTest::newRow("keep, offset target")
        << false << QPoint(50, 40) << false << QRect(QPoint(549, 187), QPoint(930, 333)) << 549;
    // y flipped about 4562: 1000 lands at 3562 x 0.14687 = 523.1, last row 522; 2000 at 2562 x
    // 0.14687 = 376.3, first row 376.
    QTest::newRow("keep, y up") << false << QPoint(0, 0) << true
                                << QRect(QPoint(499, 376), QPoint(880, 522)) << 499;
}

// Draws a filled rectangle and a one-pixel vertical line, then checks their exact pixels in the
// rendered image.
void TestWmf::placement() {
    QFETCH(bool, stretch);
    QFETCH(QPoint, offset);
    QFETCH(bool, flipY);
    QFETCH(QRect, expectFill);
    QFETCH(int, expectLineX);
    Writer w(kChartBox, 1000);
    // Puts the window origin at the bottom with a negative y extent, so logical y grows upward and
    // the same coordinates land mirrored.
    if (flipY) {
        w.setWindowOrg(0, 4562);
        w.setWindowExt(6791, -4562);
    }
    const QColor green(132, 194, 37), blue(0, 124, 195);
    // Style 5 is the null pen, which draws no outline. The rectangle's edges are then set by the
    // fill alone, which lets corner pixels be exact.
    const int nullPen = w.createPen(Qt::black, 0, 5);
    const int brush = w.createBrush(green);
    w.selectObject(nullPen);
    w.selectObject(brush);
    w.rectangle(3400, 1000, 6000, 2000);
    const int pen = w.createPen(blue, 2);
    w.selectObject(pen);
    // Logical x = 3400 from y 2500 to 4000: rows 367 to 587 on the device, or 83 to 303 when
    // flipped.
    w.moveTo(3400, 2500);
    w.lineTo(3400, 4000);
    const QImage img = renderInto(w.finish(), QSize(1100, 800), QRectF(offset, QSizeF(kChartSize)),
                                  stretch ? Fit::Stretch : Fit::KeepAspectTopLeft);
    // Named by the data tag so every row leaves its own image behind for inspection.
    img.save(QStringLiteral(VDY_TEST_BUILD_DIR "/placement-%1.png").arg(QTest::currentDataTag()));
    const QRect& r = expectFill;
    // All four corner pixels must be fully green, with no blend from smoothing.
    for (QPoint p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
        QCOMPARE(img.pixelColor(p), green);
    }
    // Each pixel just outside an edge must be untouched, so the fill is neither wider nor taller
    // than computed.
    QCOMPARE(alphaAt(img, r.left() - 1, r.top() + 5), 0);
    QCOMPARE(alphaAt(img, r.right() + 1, r.top() + 5), 0);
    QCOMPARE(alphaAt(img, r.left() + 5, r.top() - 1), 0);
    QCOMPARE(alphaAt(img, r.left() + 5, r.bottom() + 1), 0);
    // The line: one pixel wide at the expected column.
    const int rowMid = flipY ? offset.y() + 150 : offset.y() + 470;
    QCOMPARE(img.pixelColor(expectLineX, rowMid), blue);
    QCOMPARE(alphaAt(img, expectLineX - 1, rowMid), 0);
    QCOMPARE(alphaAt(img, expectLineX + 1, rowMid), 0);
    // Near the target's own corner nothing is drawn in any row.
    QCOMPARE(alphaAt(img, offset.x() + 2, offset.y() + 2), 0);
}

void TestWmf::clipsToTarget() {
    // Drawing beyond the frame is cut at the target rectangle.
    Writer w(QRect(0, 0, 100, 100), 96);
    // The box is 100 units at 96 per inch, so one unit is one pixel when played into 100 x 100.
    const int b = w.createBrush(Qt::red);
    w.selectObject(b);
    // Reaches 50 units past every side of the frame.
    w.rectangle(-50, -50, 300, 300);
    const QImage img =
        renderInto(w.finish(), QSize(300, 300), QRectF(100, 100, 100, 100), Fit::KeepAspectTopLeft);
    QCOMPARE(img.pixelColor(150, 150), QColor(Qt::red));
    // Column 99 is just left of the target, which starts at 100.
    QCOMPARE(alphaAt(img, 99, 150), 0);
    // Row 200 is just below the target, which covers rows 100 to 199.
    QCOMPARE(alphaAt(img, 150, 200), 0);
    QCOMPARE(alphaAt(img, 250, 250), 0);
}

void TestWmf::penWidths_data() {
    // Logical pen width.
    QTest::addColumn<int>("width");
    // Pen style: 0 solid, 1 dashed, 5 null.
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("pixels"); // solid pixels across the line at 998 x 670
    QTest::newRow("cosmetic 0") << 0 << 0 << 1;
    // 2 x 670 / 4562 is about 0.29 px; widths below a pixel draw one pixel, like the cosmetic pen.
    QTest::newRow("thin 2 units") << 2 << 0 << 1;
    QTest::newRow("100 units") << 100 << 0 << 15; // 100 * 670 / 4562 = 14.7
    QTest::newRow("null pen") << 100 << 5 << 0;
    // A dash style at this width still gives an unbroken line, so every sampled row counts 15.
    QTest::newRow("wide dashes stay solid") << 100 << 1 << 15;
}

// A vertical line at logical x = 3000, device x about 440.6. The solid pixels counted across it
// give its drawn width.
void TestWmf::penWidths() {
    QFETCH(int, width);
    QFETCH(int, style);
    QFETCH(int, pixels);
    Writer w(kChartBox, 1000);
    w.selectObject(w.createPen(Qt::black, width, style));
    w.moveTo(3000, 1000);
    w.lineTo(3000, 4000);
    const QImage img = renderInto(w.finish(), kChartSize, QRectF(QPointF(0, 0), QSizeF(kChartSize)),
                                  Fit::KeepAspectTopLeft);
    // Rows 300 to 306 are logical y of about 2043 to 2084, well inside the line's 1000 to 4000
    // span.
    for (int row : {300, 301, 302, 303, 304, 305, 306}) {
        int solid = 0;
        // Columns 400 to 499 bracket the line at x 440.6.
        for (int x = 400; x < 500; ++x)
            solid += alphaAt(img, x, row) == 255;
        QCOMPARE(solid, pixels);
    }
}

void TestWmf::fillModes_data() {
    // The record's fill mode value: 1 alternate (odd-even), 2 winding (non-zero).
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("filled");
    QTest::newRow("alternate") << 1 << false;
    QTest::newRow("winding") << 2 << true;
}

void TestWmf::fillModes() {
    QFETCH(int, mode);
    QFETCH(bool, filled);
    // The same square twice: wound twice, so odd-even leaves it empty.
    Writer w(QRect(0, 0, 100, 100), 96);
    w.selectObject(w.createPen(Qt::black, 0, 5));
    w.selectObject(w.createBrush(Qt::blue));
    w.setPolyFillMode(mode);
    // Eight points walk the square twice in the same direction, so its inside has winding number
    // 2.
    w.polygon({{10, 10}, {90, 10}, {90, 90}, {10, 90}, {10, 10}, {90, 10}, {90, 90}, {10, 90}});
    const QImage img =
        renderInto(w.finish(), QSize(100, 100), QRectF(0, 0, 100, 100), Fit::KeepAspectTopLeft);
    // (50, 50) is the square's centre: even-odd leaves it empty, non-zero fills it.
    QCOMPARE(alphaAt(img, 50, 50), filled ? 255 : 0);
}

void TestWmf::pieDirection_data() {
    QTest::addColumn<bool>("flipY");
    // With y up the end (50, 100) is still the top middle on screen, so both rows cut the same
    // quarter.
    QTest::addColumn<QPoint>("end"); // logical end point; the start is always (100, 50)
    QTest::addColumn<bool>("full");
    QTest::newRow("y down") << false << QPoint(50, 0) << false;
    QTest::newRow("y up") << true << QPoint(50, 100) << false;
    // Equal start and end points make the pie a full ellipse.
    QTest::newRow("start = end") << false << QPoint(100, 50) << true;
}

// Fills a pie with a null pen, then probes three quarters of the ellipse to see which way the arc
// ran.
void TestWmf::pieDirection() {
    // Pie: end point, start point, then the rectangle; counter-clockwise on the screen.
    QFETCH(bool, flipY);
    QFETCH(QPoint, end);
    QFETCH(bool, full);
    Writer w(QRect(0, 0, 100, 100), 96);
    if (flipY) {
        w.setWindowOrg(0, 100);
        w.setWindowExt(100, -100);
    }
    w.selectObject(w.createPen(Qt::black, 0, 5));
    w.selectObject(w.createBrush(Qt::red));
    // Swapping top and bottom in the flipped case keeps the ellipse at screen rows 10 to 90.
    const int top = flipY ? 90 : 10, bottom = flipY ? 10 : 90;
    // Parameters in reverse: end y, end x, start y 50, start x 100, then bottom, right 90, top,
    // left 10.
    w.raw(kPie, words({end.y(), end.x(), 50, 100, bottom, 90, top, 10}));
    const QImage img =
        renderInto(w.finish(), QSize(100, 100), QRectF(0, 0, 100, 100), Fit::KeepAspectTopLeft);
    // Running counter-clockwise from the right middle to the top middle covers the upper-right
    // quarter.
    QCOMPARE(alphaAt(img, 70, 30), 255); // upper right on the screen
    // Upper-left and lower-right lie outside the quarter pie and are filled only for the full
    // ellipse.
    QCOMPARE(alphaAt(img, 30, 30), full ? 255 : 0);
    QCOMPARE(alphaAt(img, 70, 70), full ? 255 : 0);
}

// Checks slot handout and reuse with objects written as raw records, so the slot numbers come from
// the player's own table.
void TestWmf::objectSlots() {
    // A region takes slot 0 though it draws nothing; deleting it frees slot 0 for the next.
    Writer w(QRect(0, 0, 100, 100), 96);
    // 22 zero bytes make an empty region object.
    w.raw(kCreateRegion, QByteArray(22, '\0'));
    // Brush fields: style word 0, colour dword, hatch word. The colour is read with red in the low
    // byte, so 0x0000FF00 is green.
    w.raw(kCreateBrushIndirect, words({0}) + le32(0x0000FF00) + words({0})); // slot 1, green
    w.raw(kDeleteObject, words({0}));
    // Slot 0 is free again after the delete and is the lowest free one, so this blue brush
    // (0x00FF0000) takes it.
    w.raw(kCreateBrushIndirect, words({0}) + le32(0x00FF0000) + words({0})); // slot 0, blue
    // Pen style 5 (null), width (0, 0) and colour 0; slots 0 and 1 are taken, so it lands in 2.
    w.raw(kCreatePenIndirect, words({5, 0, 0}) + le32(0));                   // slot 2, null
    w.raw(kSelectObject, words({2}));
    w.raw(kSelectObject, words({1}));
    // Filled green from slot 1, the left half.
    w.rectangle(0, 0, 50, 100);
    w.raw(kSelectObject, words({0}));
    // Filled blue from slot 0, the right half.
    w.rectangle(50, 0, 100, 100);
    // Selecting an empty slot must not stop the rest of the file from playing.
    w.raw(kSelectObject, words({7})); // a free slot: ignored
    const QImage img =
        renderInto(w.finish(), QSize(100, 100), QRectF(0, 0, 100, 100), Fit::KeepAspectTopLeft);
    // Both halves keep their exact colours, so the two brushes did not swap slots.
    QCOMPARE(img.pixelColor(25, 50), QColor(0, 255, 0));
    QCOMPARE(img.pixelColor(75, 50), QColor(0, 0, 255));
}

// The clip is narrowed inside a saved state, and restoring that state must bring back the
// unclipped one.
void TestWmf::clipRects() {
    Writer w(QRect(0, 0, 100, 100), 96);
    w.selectObject(w.createPen(Qt::black, 0, 5));
    w.selectObject(w.createBrush(Qt::red));
    // Saves the state before any clip is set.
    w.raw(kSaveDC, {});
    // Keeps only 20..80 on both axes.
    w.raw(kIntersectClipRect, words({80, 80, 20, 20})); // bottom, right, top, left
    // Then removes 40..60 from that.
    w.raw(kExcludeClipRect, words({60, 60, 40, 40}));
    w.rectangle(0, 0, 100, 100);
    // -1 restores the state saved last.
    w.raw(kRestoreDC, words({-1}));
    w.rectangle(90, 90, 100, 100); // after the restore the clip is gone
    const QImage img =
        renderInto(w.finish(), QSize(100, 100), QRectF(0, 0, 100, 100), Fit::KeepAspectTopLeft);
    // (10, 10) lies outside the intersected area.
    QCOMPARE(alphaAt(img, 10, 10), 0);
    // Inside the intersection and outside the excluded square.
    QCOMPARE(alphaAt(img, 25, 25), 255);
    // Inside the excluded square.
    QCOMPARE(alphaAt(img, 50, 50), 0);
    // Outside the intersection, and not reached by the second rectangle, which starts at 90.
    QCOMPARE(alphaAt(img, 85, 85), 0);
    // Drawn by the second rectangle after the clip was dropped.
    QCOMPARE(alphaAt(img, 95, 95), 255);
}

// Checks Cyrillic text end to end: it is stored as Windows-1251 bytes, then drawn as the right
// letters, not as the same bytes read in another code page.
void TestWmf::cyrillicText() {
    const QString label = QStringLiteral("Давление, Па");
    Writer w(kChartBox, 1000);
    // Height -400, weight 400, escapement 0, not italic, charset 204, which decodeText treats as
    // 1251.
    w.selectObject(w.createFont(-400, QStringLiteral("Tahoma"), 400, 0, false, 204));
    // Background mode 1 leaves the space behind the text undrawn, so only glyph ink shows.
    w.setBkMode(1);
    w.setTextColor(Qt::black);
    w.textOut(1000, 1000, label);
    const QByteArray file = w.finish();
    const int t = findRecord(file, kTextOut);
    // The string starts after the six-byte record header and the length word. Twelve characters
    // are twelve 1251 bytes.
    QCOMPARE(fromCp1251(file.mid(t + 8, 12)), label);

    const QRectF target(QPointF(0, 0), QSizeF(kChartSize));
    const QImage ours = renderInto(file, kChartSize, target, Fit::KeepAspectTopLeft);
    // The same text drawn directly in the face, at the position the mapping gives.
    auto direct = [&](const QString& s) {
        QImage img(kChartSize, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        QFont f(QStringLiteral("Tahoma"));
        f.setPixelSize(59); // 400 * 670 / 4562
        f.setHintingPreference(QFont::PreferNoHinting);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QPointF(147, 147 + QFontMetricsF(f).ascent()), s);
        return img;
    };
    auto differing = [](const QImage& a, const QImage& b) {
        // Counts pixels whose alpha differs by more than 64.
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 64;
        return n;
    };
    int ink = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
            ink += alphaAt(ours, x, y) > 128;
    // Over 500 inked pixels shows the text was drawn at all, so the comparisons below mean
    // something.
    QVERIFY2(ink > 500, qPrintable(QString::number(ink)));
    const QImage right = direct(label);
    // The 1251 bytes read as Latin-1: the letters a player would show if it ignored the font's
    // charset.
    const QImage mojibake = direct(QString::fromLatin1(toCp1251(label)));
    // Under 5% of the ink count may differ from the right drawing; more than 25% must differ from
    // the wrong one.
    QVERIFY2(differing(ours, right) < ink / 20,
             qPrintable(QString::number(differing(ours, right))));
    QVERIFY(differing(ours, mojibake) > ink / 4);
}

// A text takes the width it was laid out for in the face the picture names: Tahoma in the
// metric-compatible Tahoma, Arial in its twin Liberation Sans; so a picture's labels keep
// their places whichever face it names.
void TestWmf::faceMetrics_data() {
    // The face named in the font record.
    QTest::addColumn<QString>("face");
    // The face whose glyph widths the rendered text must match.
    QTest::addColumn<QString>("drawnIn");
    QTest::newRow("Tahoma") << "Tahoma"
                            << "Tahoma";
    QTest::newRow("Arial") << "Arial"
                           << "Liberation Sans";
    QTest::newRow("Arial Cyr") << "Arial Cyr"
                               << "Liberation Sans";
}

void TestWmf::faceMetrics() {
    QFETCH(QString, face);
    QFETCH(QString, drawnIn);
    registerFonts();
    if (!QFontDatabase::hasFamily(drawnIn))
        QSKIP(qPrintable(drawnIn + QStringLiteral(" is not installed")));
    // Mixes Cyrillic, digits and slashes, so the line's width depends on many glyph advances.
    const QString text = QStringLiteral("м3/ч об/мин 22/2900/01");
    Writer w(kChartBox, 1000);
    // Same size and charset as cyrillicText, but the face named comes from the row.
    w.selectObject(w.createFont(-400, face, 400, 0, false, 204));
    w.setBkMode(1);
    w.textOut(1000, 1000, text);
    const QImage img = renderInto(w.finish(), kChartSize, QRectF(QPointF(0, 0), QSizeF(kChartSize)),
                                  Fit::KeepAspectTopLeft);
    // Walks column by column, breaking at the first inked pixel of each column. first and last
    // become the outermost inked columns.
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (alphaAt(img, x, y) > 128) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    QVERIFY(first >= 0);
    // The ink of the text drawn in a face directly: its first and last inked columns.
    auto inkIn = [&](const QString& family) {
        QFont f(family);
        f.setPixelSize(59); // 400 * 670 / 4562
        f.setHintingPreference(QFont::PreferNoHinting);
        // Kerning is off, so the direct drawing uses plain advances.
        f.setKerning(false);
        QImage direct(kChartSize, QImage::Format_ARGB32_Premultiplied);
        direct.fill(Qt::transparent);
        QPainter p(&direct);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QPointF(147, 147 + QFontMetricsF(f).ascent()), text);
        p.end();
        int a = -1, b = -1;
        for (int x = 0; x < direct.width(); ++x)
            for (int y = 0; y < direct.height(); ++y)
                if (alphaAt(direct, x, y) > 128) {
                    if (a < 0)
                        a = x;
                    b = x;
                    break;
                }
        return std::make_pair(a, b);
    };
    const auto expected = inkIn(drawnIn);
    // One pixel of slack at the start and two at the end, where errors in advance add up over the
    // string.
    QVERIFY2(std::abs(first - expected.first) <= 1 && std::abs(last - expected.second) <= 2,
             qPrintable(QStringLiteral("ink %1..%2, %3 draws %4..%5")
                            .arg(first)
                            .arg(last)
                            .arg(drawnIn)
                            .arg(expected.first)
                            .arg(expected.second)));
    // The faces differ enough for the check to tell them apart.
    const QString other = drawnIn == QLatin1String("Tahoma") ? QStringLiteral("Liberation Sans")
                                                             : QStringLiteral("Tahoma");
    // The other face is checked only when installed. Its end must differ by more than 10 px, so
    // the match above could not come from either face by chance.
    if (QFontDatabase::hasFamily(other))
        QVERIFY2(std::abs(inkIn(other).second - last) > 10,
                 qPrintable(QStringLiteral("%1 ends at %2").arg(other).arg(inkIn(other).second)));
}

void TestWmf::dxSpacing() {
    // Glyphs sit at the accumulated dx advances, whatever the face's own widths.
    Writer w(kChartBox, 1000);
    // Height -300 makes the glyphs about 44 px tall on the device.
    w.selectObject(w.createFont(-300, QStringLiteral("Tahoma")));
    w.setBkMode(1);
    w.extTextOut(1000, 1000, QStringLiteral("III"), 0, {}, {2000, 1000, 100});
    const QImage img = renderInto(w.finish(), kChartSize, QRectF(QPointF(0, 0), QSizeF(kChartSize)),
                                  Fit::KeepAspectTopLeft);
    QList<int> starts; // first inked column of each run along a row through the glyphs
    const int row = 147 + 25;
    bool in = false;
    for (int x = 0; x < img.width(); ++x) {
        const bool ink = alphaAt(img, x, row) > 100;
        if (ink && !in)
            starts << x;
        in = ink;
    }
    // Three stems: the I's must not overlap or split.
    QCOMPARE(starts.size(), 3);
    // 2000 x 670 / 4562 = 293.7, so about 294 px.
    QVERIFY2(std::abs((starts[1] - starts[0]) - 294) <= 1,
             qPrintable(QString::number(starts[1] - starts[0])));
    // 1000 x 670 / 4562 = 146.9, so about 147 px.
    QVERIFY2(std::abs((starts[2] - starts[1]) - 147) <= 1,
             qPrintable(QString::number(starts[2] - starts[1])));
}

void TestWmf::textPlacement_data() {
    // The text alignment value: 0 left top, 2 right, 6 centre, 8 bottom, 24 baseline, as the
    // expect column names them.
    QTest::addColumn<int>("align");
    // In tenths of a degree: 900 turns the text 90 degrees.
    QTest::addColumn<int>("escapement");
    QTest::addColumn<bool>("flipY");
    QTest::addColumn<QString>("expect");
    QTest::newRow("left top") << 0 << 0 << false << QStringLiteral("left top");
    QTest::newRow("right") << 2 << 0 << false << QStringLiteral("right top");
    QTest::newRow("centre") << 6 << 0 << false << QStringLiteral("centre top");
    QTest::newRow("baseline") << 24 << 0 << false << QStringLiteral("left baseline");
    QTest::newRow("bottom") << 8 << 0 << false << QStringLiteral("left bottom");
    QTest::newRow("y up keeps text upright") << 24 << 0 << true << QStringLiteral("left baseline");
    QTest::newRow("escapement 90") << 24 << 900 << false << QStringLiteral("up");
    QTest::newRow("escapement 90, y up") << 24 << 900 << true << QStringLiteral("up");
}

// Text is drawn at a fixed reference point, and the box of its ink must sit where the alignment
// and escapement put it.
void TestWmf::textPlacement() {
    QFETCH(int, align);
    QFETCH(int, escapement);
    QFETCH(bool, flipY);
    QFETCH(QString, expect);
    Writer w(kChartBox, 1000);
    if (flipY) {
        w.setWindowOrg(0, 4562);
        w.setWindowExt(6791, -4562);
    }
    w.selectObject(w.createFont(-400, QStringLiteral("Tahoma"), 400, escapement));
    w.setBkMode(1);
    w.setTextAlign(align);
    // The reference point lands on device (499, 367) either way.
    w.textOut(3400, flipY ? 4562 - 2500 : 2500, QStringLiteral("HHHH"));
    const QImage img = renderInto(w.finish(), kChartSize, QRectF(QPointF(0, 0), QSizeF(kChartSize)),
                                  Fit::KeepAspectTopLeft);
    // Bounding box of every pixel with alpha above 128.
    QRect ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (alphaAt(img, x, y) > 128)
                ink |= QRect(x, y, 1, 1);
    QVERIFY(!ink.isEmpty());
    const QPoint ref(499, 367);
    const QString where = QStringLiteral("ink %1,%2 %3x%4")
                              .arg(ink.x())
                              .arg(ink.y())
                              .arg(ink.width())
                              .arg(ink.height());
    // a and b are within tol of each other.
    auto near = [](int a, int b, int tol) { return std::abs(a - b) <= tol; };
    // Rotated text is tall and narrow. Its bottom sits near the reference row, and its right edge
    // lies on the reference column, where the baseline runs upward.
    if (expect == QStringLiteral("up")) { // runs upward from the reference point
        QVERIFY2(ink.height() > 2 * ink.width(), qPrintable(where));
        QVERIFY2(near(ink.bottom(), ref.y(), 8) && near(ink.right(), ref.x(), 3),
                 qPrintable(where));
        return;
    }
    // Upright text, four H's wide, is more than twice as wide as tall.
    QVERIFY2(ink.width() > 2 * ink.height(), qPrintable(where));
    if (expect.startsWith(QStringLiteral("left")))
        QVERIFY2(near(ink.left(), ref.x(), 8) && ink.left() >= ref.x(), qPrintable(where));
    if (expect.startsWith(QStringLiteral("right")))
        QVERIFY2(near(ink.right(), ref.x(), 8) && ink.right() <= ref.x(), qPrintable(where));
    if (expect.startsWith(QStringLiteral("centre")))
        QVERIFY2(near(ink.center().x(), ref.x(), 3), qPrintable(where));
    if (expect.endsWith(QStringLiteral("top"))) // below the point, past the internal leading
        QVERIFY2(ink.top() > ref.y() && ink.top() < ref.y() + 20, qPrintable(where));
    if (expect.endsWith(QStringLiteral("baseline")))
        QVERIFY2(near(ink.bottom(), ref.y() - 1, 1), qPrintable(where));
    if (expect.endsWith(QStringLiteral("bottom"))) // above the point by the descent
        QVERIFY2(ink.bottom() < ref.y() - 3 && ink.bottom() > ref.y() - 25, qPrintable(where));
}

void TestWmf::bitmap() {
    // StretchDIBits: a 2 x 2 red bitmap stretched over the left half, flipped axes ignored.
    Writer w(QRect(0, 0, 100, 100), 96);
    // Destination width 50 and height 100 in the reversed order, so the bitmap covers x 0 to 49
    // over the whole height.
    w.raw(kStretchDIBits, le32(0x00CC0020) + words({0, 2, 2, 0, 0, 100, 50, 0, 0}) +
                              dib24(2, 2, QColor(255, 0, 0)));
    const QImage img =
        renderInto(w.finish(), QSize(100, 100), QRectF(0, 0, 100, 100), Fit::KeepAspectTopLeft);
    // The left half is red.
    QCOMPARE(img.pixelColor(25, 50), QColor(255, 0, 0));
    // The right half is left empty.
    QCOMPARE(alphaAt(img, 75, 50), 0);
}

// Runs the command-line tool and checks that its PNG output equals the library's own render, and
// that it fails on a damaged file and on a missing size.
void TestWmf::commandLine() {
    const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
    if (!QFile::exists(cli))
        QSKIP("vdy-cli is not built");
    QTemporaryDir tmp;
    Writer w(kChartBox, 1000);
    w.selectObject(w.createBrush(QColor(132, 194, 37)));
    w.rectangle(3400, 1000, 6000, 2000);
    // An ellipse has smoothed edges, so the PNG must show alpha between 0 and 255, and straight
    // alpha is really exercised.
    w.ellipse(1000, 2500, 4000, 4400); // smoothed edges: partly transparent pixels
    const QByteArray file = w.finish();
    const QString in = tmp.filePath(QStringLiteral("in.wmf"));
    const QString bad = tmp.filePath(QStringLiteral("bad.wmf"));
    const QString out = tmp.filePath(QStringLiteral("out.png"));
    QFile f(in);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    QFile g(bad);
    QVERIFY(g.open(QIODevice::WriteOnly));
    // Cutting ten bytes removes the six-byte EOF record and four bytes of the record before it, so
    // parsing reports a record past the end.
    g.write(file.left(file.size() - 10));
    g.close();
    // Waits up to 60 seconds and returns the exit code. With err, it also collects standard error.
    auto run = [&](const QStringList& args, QString* err = nullptr) {
        QProcess p;
        p.start(cli, args);
        p.waitForFinished(60000);
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    };
    // The PNG holds exactly what the player draws, transparency included; below a picture
    // kept in its proportions in a taller image, rows of nothing but transparency.
    const std::pair<QSize, bool> cases[] = {
        {kChartSize, false}, {kChartSize, true}, {QSize(998, 1500), false}};
    for (const auto& [size, stretch] : cases) {
        QStringList args{QStringLiteral("wmf-render"), in, out, QStringLiteral("--size"),
                         QStringLiteral("%1x%2").arg(size.width()).arg(size.height())};
        if (stretch)
            args << QStringLiteral("--stretch");
        QCOMPARE(run(args), 0);
        // Converted to non-premultiplied ARGB32 on both sides, so the comparison is pixel for
        // pixel.
        const QImage png = QImage(out).convertToFormat(QImage::Format_ARGB32);
        const QImage direct = Metafile::parse(file)
                                  .render(size, stretch ? Fit::Stretch : Fit::KeepAspectTopLeft)
                                  .convertToFormat(QImage::Format_ARGB32);
        // The PNG takes exactly the requested size, even when the picture fills only part of it.
        QCOMPARE(png.size(), size);
        bool partlyTransparent = false;
        for (int y = 0; y < png.height() && !partlyTransparent; ++y)
            for (int x = 0; x < png.width() && !partlyTransparent; ++x)
                partlyTransparent = alphaAt(png, x, y) > 0 && alphaAt(png, x, y) < 255;
        QVERIFY(partlyTransparent);
        QVERIFY(png == direct); // straight alpha exactly as Qt's own conversion gives it
        // The top-left corner is outside both shapes: the rectangle starts at 3400 and the ellipse
        // at (1000, 2500).
        QCOMPARE(alphaAt(png, 0, 0), 0);
    }
    QString err;
    // wmf-info must succeed on the good file.
    QCOMPARE(run({QStringLiteral("wmf-info"), in}, &err), 0);
    // On the cut file it must fail and name the reason on standard error.
    QVERIFY(run({QStringLiteral("wmf-info"), bad}, &err) != 0);
    QVERIFY2(err.contains(QStringLiteral("past the end")), qPrintable(err));
    // Rendering the damaged file must fail too, whatever the size.
    QVERIFY(run({QStringLiteral("wmf-render"), bad, out, QStringLiteral("--size"),
                 QStringLiteral("10x10")}) != 0);
    // Exit code 2, distinct from the failure codes above, when --size is left out.
    QCOMPARE(run({QStringLiteral("wmf-render"), in, out}), 2); // no size
}

void TestWmf::codePages_data() {
    // The font charset byte, or -1 to test decodeSymbol in place of decodeText.
    QTest::addColumn<int>("charset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // 204 decodes as Windows-1251: C4 E0 are Да, A8 B8 are Ёё and B9 is №.
    QTest::newRow("1251") << 204 << QByteArray("\xC4\xE0\xA8\xB8\xB9") << QStringLiteral("ДаЁё№");
    QTest::newRow("default is 1251") << 1 << QByteArray("\xCF\xE0") << QStringLiteral("Па");
    QTest::newRow("OEM is 1251") << 255 << QByteArray("\xCF\xE0") << QStringLiteral("Па");
    // Charset 0 decodes as 1252, where 80 and 9F are € and Ÿ, outside Latin-1.
    QTest::newRow("1252") << 0 << QByteArray("\x80\xE9\x9F") << QStringLiteral("€éŸ");
    QTest::newRow("1250") << 238 << QByteArray("\xA3\xB9\x8A") << QStringLiteral("ŁąŠ");
    QTest::newRow("1253") << 161 << QByteArray("\xC1\xE1\xD3") << QStringLiteral("ΑαΣ");
    // Symbol charset maps each byte to the code point of the same value.
    QTest::newRow("symbol keeps bytes") << 2 << QByteArray("\x61\xB0") << QStringLiteral("a\u00B0");
    // The Symbol face itself (charset -1 here): its glyphs by the characters they show.
    QTest::newRow("Symbol face") << -1 << QByteArray("\x61\x44\xE9\xEA\xEB\xF9\xB3\x2D")
                                 << QStringLiteral("αΔ⎡⎢⎣⎤≥−");
}

void TestWmf::codePages() {
    QFETCH(int, charset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // Picks the decoder by the sign of the charset column.
    QCOMPARE(charset < 0 ? decodeSymbol(bytes) : decodeText(bytes, charset), text);
}

void TestWmf::cp1251RoundTrip() {
    // Every byte from space to 0xFF must decode to one character and encode back to the same byte.
    for (int b = 0x20; b < 0x100; ++b) {
        const QByteArray one(1, char(b));
        const QString u = fromCp1251(one);
        bool ok = false;
        const QByteArray back = toCp1251(u, &ok);
        // 0x98 has no character in 1251: it decodes to U+FFFD, and that character cannot be
        // encoded back, so ok stays false.
        if (b == 0x98) { // the one unassigned byte
            QCOMPARE(u, QString(QChar(0xFFFD)));
            QVERIFY(!ok);
            continue;
        }
        // The byte is printed in hex when it fails.
        QVERIFY2(ok && back == one, qPrintable(QString::number(b, 16)));
    }
}

// --- fidelity: fonts, symbol text, text-only pictures, clipping, damaged records ---

namespace {

// A font record written as stored, selected at once (it is the file's first object).
void rawFont(Writer& w, int height, const QString& face, int weight, bool underline, bool strikeOut,
             int charset = 0) {
    // Font record fields: height, width, escapement, orientation and weight words, then bytes for
    // italic, underline, strike-out and charset.
    QByteArray b = words({height, 0, 0, 0, weight});
    b.append('\0');
    b.append(char(underline ? 1 : 0));
    b.append(char(strikeOut ? 1 : 0));
    b.append(char(charset));
    // Four zero bytes: output precision, clip precision, quality, and pitch and family.
    b.append(QByteArray(4, '\0'));
    // The face is padded with zeros to 32 bytes. The faces used here are ASCII and shorter than
    // 32.
    QByteArray name = face.toLatin1();
    name.append(QByteArray(32 - name.size(), '\0'));
    w.raw(kCreateFontIndirect, b + name);
    // Selects slot 0, right only because this is the first object the writer gets.
    w.raw(kSelectObject, words({0}));
}

// The inked area of an image (alpha above half).
QRect inkBox(const QImage& img) {
    // The union of one-pixel rectangles of every pixel with alpha above 128.
    QRect ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (alphaAt(img, x, y) > 128)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// One line of text at logical (20, 100) on its baseline, 1 unit = 1 pixel, 800 x 200.
QImage textLine(const std::function<void(Writer&)>& setUp, const QString& text) {
    // 800 x 200 units stretched into 800 x 200 pixels: one unit per pixel on both axes.
    Writer w(QRect(0, 0, 800, 200), 96);
    // setUp runs first, so a font it creates with rawFont takes slot 0, as rawFont's select
    // assumes.
    setUp(w);
    w.setBkMode(1);
    // 24 puts the reference point on the baseline, so ink of letters without descenders ends at
    // row 99.
    w.setTextAlign(24);
    w.textOut(20, 100, text);
    return renderInto(w.finish(), QSize(800, 200), QRectF(0, 0, 800, 200), Fit::Stretch);
}

} // namespace

void TestWmf::faces_data() {
    // Ten n's at an em of 40 px span ten of the Windows face's advances (less the glyph's
    // side bearings, up to a quarter of an em), so labels fit where they were laid out.
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("weight");
    // Font units over 2048 per em: Arial's n is 1139/2048 em, 22.25 px at 40 px.
    QTest::addColumn<double>("advance"); // of n, in em, in the Windows face
    QTest::newRow("Arial") << "Arial" << 400 << 1139 / 2048.0;
    QTest::newRow("Arial bold") << "Arial" << 700 << 1251 / 2048.0;
    QTest::newRow("Arial Cyr") << "Arial Cyr" << 400 << 1139 / 2048.0;
    QTest::newRow("Times New Roman") << "Times New Roman" << 400 << 1024 / 2048.0;
    QTest::newRow("Courier New") << "Courier New" << 400 << 1229 / 2048.0;
    QTest::newRow("Arial Narrow") << "Arial Narrow" << 400 << 933 / 2048.0;
    QTest::newRow("Calibri") << "Calibri" << 400 << 1076 / 2048.0;
}

void TestWmf::faces() {
    QFETCH(QString, face);
    QFETCH(int, weight);
    QFETCH(double, advance);
    // familyFor maps the named face to the face that will draw it. The test needs that face
    // installed.
    if (!QFontDatabase::hasFamily(familyFor(face)))
        QSKIP("the metric-compatible face is not installed (tools/setup.sh)");
    // Height -40 asks for an em of 40 px.
    const QImage img = textLine([&](Writer& w) { rawFont(w, -40, face, weight, false, false); },
                                QStringLiteral("nnnnnnnnnn"));
    const QRect ink = inkBox(img);
    // Ten advances: for Arial, 10 x 22.25 = 222.5 px.
    const double expect = 10 * advance * 40;
    // The ink may be up to a quarter em (10 px) shorter than the advances, for the first and last
    // glyphs' side bearings: 212.5 to 222.5 for Arial.
    QVERIFY2(ink.width() <= expect && ink.width() >= expect - 0.25 * 40,
             qPrintable(QStringLiteral("ink %1 px, advances %2 px").arg(ink.width()).arg(expect)));
}

void TestWmf::familyMapping_data() {
    QTest::addColumn<QString>("face");
    // The font record's pitch and family byte, used when the face is unknown.
    QTest::addColumn<int>("pitchAndFamily");
    QTest::addColumn<QString>("family");
    QTest::newRow("Arial") << "Arial" << 0 << "Liberation Sans";
    QTest::newRow("Times New Roman Cyr") << "Times New Roman Cyr" << 0 << "Liberation Serif";
    QTest::newRow("Courier New") << "Courier New" << 0 << "Liberation Mono";
    QTest::newRow("Arial Narrow") << "Arial Narrow" << 0 << "Liberation Sans Narrow";
    QTest::newRow("Calibri") << "Calibri" << 0 << "Carlito";
    QTest::newRow("Cambria") << "Cambria" << 0 << "Caladea";
    // 0x12, 0x31 and 0x22 differ in the high nibble, which selects serif, fixed or sans here, as
    // the rows' families show.
    QTest::newRow("unknown roman") << "Unknown Face" << 0x12 << "Liberation Serif";
    QTest::newRow("unknown fixed") << "Unknown Face" << 0x31 << "Liberation Mono";
    QTest::newRow("unknown swiss") << "Unknown Face" << 0x22 << "Liberation Sans";
}

void TestWmf::familyMapping() {
    QFETCH(QString, face);
    QFETCH(int, pitchAndFamily);
    QFETCH(QString, family);
    // The face name decides when it is known. Otherwise the pitch and family byte does.
    QCOMPARE(familyFor(face, pitchAndFamily), family);
}

void TestWmf::fontStyles_data() {
    // Each row: what the font or the spacing records change, seen in the ink.
    QTest::addColumn<QString>("row");
    QTest::newRow("character height") << "character height";
    QTest::newRow("cell height") << "cell height";
    QTest::newRow("underline") << "underline";
    QTest::newRow("strike-out") << "strike-out";
    QTest::newRow("character extra") << "character extra";
    QTest::newRow("justification") << "justification";
}

// Measures what each font field or spacing record changes, against the same text drawn plainly.
void TestWmf::fontStyles() {
    QFETCH(QString, row);
    if (!QFontDatabase::hasFamily(familyFor(QStringLiteral("Arial"))))
        QSKIP("the metric-compatible face is not installed (tools/setup.sh)");
    const QString arial = QStringLiteral("Arial");
    auto plain = [&](Writer& w) { rawFont(w, -40, arial, 400, false, false); };
    // The width of ten plain n's, the baseline for the character-extra row.
    const QRect base = inkBox(textLine(plain, QStringLiteral("nnnnnnnnnn")));
    if (row.endsWith(QStringLiteral("height"))) {
        // Cap height of H: 0.716 em; a cell of 40 px holds an em of 40 / 1.117 px.
        const bool cell = row.startsWith(QStringLiteral("cell"));
        // A negative height sets the em; a positive one sets the whole cell, a smaller em.
        const QRect h = inkBox(
            textLine([&](Writer& w) { rawFont(w, cell ? 40 : -40, arial, 400, false, false); },
                     QStringLiteral("H")));
        // Character height: 0.716 x 40 = 28.6 px. Cell height: 40 / 1.117 = 35.8 px em, so 25.6
        // px.
        const double expect = 0.716 * (cell ? 40 / 1.117 : 40);
        QVERIFY2(std::abs(h.height() - expect) <= 1.5,
                 qPrintable(QStringLiteral("%1 vs %2").arg(h.height()).arg(expect)));
        // The H ends in row 99, just above the baseline at 100, in both cases.
        QCOMPARE(h.bottom(), 99); // on the baseline
        return;
    }
    if (row == QStringLiteral("underline") || row == QStringLiteral("strike-out")) {
        // Spaces draw nothing but the line.
        const bool under = row == QStringLiteral("underline");
        // Five spaces draw no glyph ink, so the box holds only the underline or strike-out line.
        const QRect line =
            inkBox(textLine([&](Writer& w) { rawFont(w, -40, arial, 400, under, !under); },
                            QStringLiteral("     ")));
        // Longer than 40 px, so the line runs across the spaces and is more than a mark.
        QVERIFY(line.width() > 4 * 40 * 0.25);
        if (under)
            QVERIFY2(line.top() >= 100 && line.bottom() < 100 + 10,
                     qPrintable(QString::number(line.top())));
        else
            QVERIFY2(line.bottom() < 100 - 5 && line.top() > 100 - 25,
                     qPrintable(QString::number(line.top())));
        return;
    }
    const bool extra = row == QStringLiteral("character extra");
    const QRect spaced = inkBox(textLine(
        [&](Writer& w) {
            plain(w);
            if (extra)
                w.raw(kSetTextCharExtra, words({10}));
            else
                w.raw(kSetTextJustification, words({3, 60})); // 60 units over 3 spaces
        },
        extra ? QStringLiteral("nnnnnnnnnn") : QStringLiteral("n n n n")));
    if (extra) {
        // Nine gaps between ten n's, at 10 each, widen the ink by 90. The extra after the last n
        // is not inked.
        QVERIFY2(std::abs(spaced.width() - (base.width() + 90)) <= 1,
                 qPrintable(QString::number(spaced.width() - base.width())));
    } else {
        const QRect tight = inkBox(textLine(plain, QStringLiteral("n n n n")));
        // The same string without justification, so only the added 60 units count.
        QVERIFY2(std::abs(spaced.width() - (tight.width() + 60)) <= 1,
                 qPrintable(QString::number(spaced.width() - tight.width())));
    }
}

void TestWmf::symbolText() {
    // 0xEF in the Symbol face is the curly bracket's extension, a thin upright stroke of the
    // font's full height; read as Windows-1251 it would be the letter "п".
    QByteArray b = words({1}) + QByteArray("\xEF\0", 2) + words({100, 20});
    const QImage img = textLine(
        [&](Writer& w) {
            // Charset 2 and the Symbol face, so the byte goes through the Symbol table rather than
            // 1251.
            rawFont(w, -60, QStringLiteral("Symbol"), 400, false, false, 2);
            w.setBkMode(1);
            // Align 0 (top left) holds, because this record is written before textLine's own
            // alignment and its empty text.
            w.setTextAlign(0);
            w.raw(kTextOut, b);
        },
        QString());
    const QRect ink = inkBox(img);
    // More than 40 px tall and over four times taller than wide: the thin full-height stroke, not
    // a letter.
    QVERIFY2(!ink.isEmpty() && ink.height() > 40 && ink.height() > 4 * ink.width(),
             qPrintable(QStringLiteral("%1x%2").arg(ink.width()).arg(ink.height())));
}

void TestWmf::textOnlyPicture() {
    // Without a placeable header the frame comes from what is drawn: 22 lines of text.
    Writer w(QRect(0, 0, 100, 100), 96);
    // Height -100, about the 120-unit line spacing less the gap between lines.
    w.selectObject(w.createFont(-100, QStringLiteral("Arial"), 400, 0, false, 0));
    w.setBkMode(1);
    // Lines at y 0, 120 and so on, up to 2520.
    for (int i = 0; i < 22; ++i)
        w.textOut(0, i * 120, QStringLiteral("Line %1 of the notes").arg(i + 1));
    // mid(22) drops the placeable header, so no frame comes from the file.
    const Metafile m = Metafile::parse(w.finish().mid(22));
    QVERIFY(!m.info().placeable);
    const QSizeF n = m.naturalSize();
    // The last line starts at 21 x 120 = 2520 and is about 100 tall, so the height falls from 2620
    // up to, but not reaching, 2740.
    QVERIFY2(n.height() >= 21 * 120 + 100 && n.height() < 22 * 120 + 100,
             qPrintable(QString::number(n.height())));
    QVERIFY2(n.width() > 1000 && n.width() < 2000, qPrintable(QString::number(n.width())));
    // render fits the natural size into 400 x 600 keeping proportions.
    const QImage img = m.render(QSize(400, 600));
    const QRect ink = inkBox(img);
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            inked += alphaAt(img, x, y) > 128;
    // Lines from top to bottom, mostly empty between the strokes.
    const double shown = n.height() * std::min(400 / n.width(), 600 / n.height());
    QVERIFY2(ink.top() < 10 && ink.bottom() > 0.9 * shown,
             qPrintable(QStringLiteral("%1..%2").arg(ink.top()).arg(ink.bottom())));
    // Text lines leave most of their box empty; a solid block of ink would fail this.
    QVERIFY2(inked < ink.width() * ink.height() / 3, qPrintable(QString::number(inked)));
}

void TestWmf::clipping_data() {
    // Each row sets up a clip, then fills the whole 100 x 100 picture; the listed points
    // must be painted or not.
    QTest::addColumn<QByteArray>("setUp"); // records, as the writer's raw calls below
    QTest::addColumn<QList<QPoint>>("painted");
    QTest::addColumn<QList<QPoint>>("clear");
    // A test-only encoding: function word, parameter length in bytes, parameters. clipping()
    // splits it back into raw writer calls.
    auto rec = [](uint16_t f, const QByteArray& p) { return le16(f) + le16(int(p.size())) + p; };
    // A region of two rectangles: (10,10)-(30,30) and (60,60)-(90,90), in two scans.
    const QByteArray region = words({0, 6, 0, 0, 0, 2, 4, 10, 10, 90, 90}) +
                              words({2, 10, 30, 10, 30, 2}) + words({2, 60, 90, 60, 90, 2});
    // The region object takes slot 0; select-region rows refer to it by that slot.
    const QByteArray create = rec(kCreateRegion, region);
    // Clip 20..80 on both axes; (85, 50) is right of it.
    QTest::newRow("intersect") << rec(kIntersectClipRect, words({80, 80, 20, 20}))
                               << QList<QPoint>{{25, 25}, {75, 75}}
                               << QList<QPoint>{{10, 10}, {85, 50}};
    // The 40..60 square is removed from the fill.
    QTest::newRow("exclude") << rec(kExcludeClipRect, words({60, 60, 40, 40}))
                             << QList<QPoint>{{10, 10}, {95, 95}} << QList<QPoint>{{50, 50}};
    // Only the two rectangles draw. (20, 75) lies under the first and left of the second.
    QTest::newRow("select region")
        << create + rec(kSelectClipRegion, words({0})) << QList<QPoint>{{20, 20}, {75, 75}}
        << QList<QPoint>{{50, 50}, {20, 75}, {5, 5}};
    // Offset by (5, 5): the rectangles become 15..35 and 65..95, so (12, 12) falls outside.
    QTest::newRow("region moved") << create + rec(kSelectClipRegion, words({0})) +
                                         rec(kOffsetClipRgn, words({5, 5}))
                                  << QList<QPoint>{{33, 33}, {93, 93}}
                                  << QList<QPoint>{{12, 12}, {50, 50}};
    // Slot 1 holds a brush, style 1, not a region. Selecting it as the clip region clears the
    // earlier clip, and the fill reaches every point.
    QTest::newRow("null region clears")
        << create + rec(kIntersectClipRect, words({20, 20, 10, 10})) +
               rec(kCreateBrushIndirect, words({1, 0, 0, 0})) + rec(kSelectClipRegion, words({1}))
        << QList<QPoint>{{50, 50}, {5, 95}} << QList<QPoint>{};
    // The top half, y 0..50, is saved; a narrower clip added after the save is dropped by the
    // restore.
    QTest::newRow("restore brings back the saved clip")
        << rec(kIntersectClipRect, words({50, 100, 0, 0})) + rec(kSaveDC, {}) +
               rec(kIntersectClipRect, words({50, 50, 0, 0})) + rec(kRestoreDC, words({-1}))
        << QList<QPoint>{{25, 25}, {75, 25}} << QList<QPoint>{{25, 75}};
    // A positive index restores saved state 1, so the exclusion of everything is undone.
    QTest::newRow("restore drops a later clip")
        << rec(kSaveDC, {}) + rec(kExcludeClipRect, words({100, 100, 0, 0})) +
               rec(kRestoreDC, words({1}))
        << QList<QPoint>{{50, 50}} << QList<QPoint>{};
}

void TestWmf::clipping() {
    QFETCH(QByteArray, setUp);
    QFETCH(QList<QPoint>, painted);
    QFETCH(QList<QPoint>, clear);
    Writer w(QRect(0, 0, 100, 100), 96);
    // Decodes the set-up into raw records and stops when fewer than four bytes remain.
    for (int at = 0; at + 4 <= setUp.size();) {
        const int size = rd16(setUp, at + 2);
        w.raw(rd16(setUp, at), setUp.mid(at + 4, size));
        at += 4 + size;
    }
    int objects = 0; // made by the set-up, so the pen and brush slots follow them
    // A second pass counts the region and brush objects the set-up made. With one region the pen
    // takes slot 1 and the brush slot 2; with a region and a brush, 2 and 3.
    for (int at = 0; at + 4 <= setUp.size(); at += 4 + rd16(setUp, at + 2))
        objects += rd16(setUp, at) == kCreateRegion || rd16(setUp, at) == kCreateBrushIndirect;
    // Null pen, style 5, so only the fill marks pixels.
    w.raw(kCreatePenIndirect, words({5, 0, 0, 0, 0}));
    // Solid brush with colour dword 0xFF, red with red in the low byte.
    w.raw(kCreateBrushIndirect, words({0, 0xFF, 0, 0}));
    w.raw(kSelectObject, words({objects}));
    w.raw(kSelectObject, words({objects + 1}));
    // Covers the whole picture. Only the clip decides which pixels get paint.
    w.rectangle(0, 0, 100, 100);
    const QImage img =
        renderInto(w.finish(), QSize(100, 100), QRectF(0, 0, 100, 100), Fit::KeepAspectTopLeft);
    for (QPoint p : painted)
        QVERIFY2(alphaAt(img, p.x(), p.y()) == 255,
                 qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    for (QPoint p : clear)
        QVERIFY2(alphaAt(img, p.x(), p.y()) == 0,
                 qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
}

void TestWmf::damagedRecords() {
    // A run-length bitmap draws; a bitmap smaller than its header says is skipped, and so
    // is only that record: the rectangle after it still draws.
    Writer w(QRect(0, 0, 100, 100), 96);
    // Header for 4 x 2 pixels, 8 bits, compression 1 (run-length), two palette colours.
    QByteArray rle = le32(40) + le32(4) + le32(2) + le16(1) + le16(8) + le32(1) + le32(0) +
                     le32(0) + le32(0) + le32(2) + le32(0);
    // Palette entries are blue, green, red, reserved: 0x00FF0000 has red FF, and 0x0000FF00 has
    // green FF.
    rle += le32(0x00FF0000) + le32(0x0000FF00);               // palette: red, green
    // Byte pairs: 04 00 is four pixels of index 0, 00 00 ends the row, 04 01 is four of index 1,
    // 00 01 ends the bitmap.
    rle += QByteArray("\x04\x00\x00\x00\x04\x01\x00\x01", 8); // row 0 red, row 1 green, end
    // Destination width 50, height 100: the left half of the picture.
    w.raw(kStretchDIBits, le32(0x00CC0020) + words({0, 2, 4, 0, 0, 100, 50, 0, 0}) + rle);
    // The header says 20 x 20 but only 100 bytes follow: 40 header and 60 pixel bytes, one row of
    // the 1200 needed.
    w.raw(kStretchDIBits, le32(0x00CC0020) + words({0, 2, 2, 0, 0, 100, 100, 0, 0}) +
                              dib24(20, 20, Qt::blue).left(100));
    w.selectObject(w.createPen(Qt::black, 0, 5));
    w.selectObject(w.createBrush(Qt::blue));
    w.rectangle(60, 0, 100, 100);
    const Metafile m = Metafile::parse(w.finish(), Strictness::Strict);
    // Exactly one record is skipped: the short bitmap. The run-length bitmap plays.
    QCOMPARE(m.info().skippedRecords, 1);
    const QImage img = m.render(QSize(100, 100));
    auto near = [&](int x, int y, QColor c) { // the stretched rows are smoothed a little
        const QColor p = img.pixelColor(x, y);
        return std::max({std::abs(p.red() - c.red()), std::abs(p.green() - c.green()),
                         std::abs(p.blue() - c.blue())}) <= 8;
    };
    // Rows are stored bottom-up, so row 0, red, fills the lower half.
    QVERIFY(near(25, 75, Qt::red)); // the first row is the bottom one
    QVERIFY(near(25, 25, Qt::green));
    // The rectangle after the damaged record is exact blue, so playback went on.
    QCOMPARE(img.pixelColor(80, 50), QColor(0, 0, 255));
    // x 55 lies between the bitmap's right edge at 50 and the rectangle at 60. The skipped bitmap,
    // which would have covered the whole width, drew nothing.
    QCOMPARE(alphaAt(img, 55, 50), 0);
}

// Builds main, which runs every private slot of TestWmf with the rows of its _data slot.
QTEST_MAIN(TestWmf)
#include "tst_wmf.moc"
