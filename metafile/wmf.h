#pragma once
#include "base/error.h"
// Windows metafiles (WMF): parse from memory and play onto a QPainter.
#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <map>
#include <memory>
#include <stdexcept>

class QPainter;
class QImage;

namespace wmf {

class Error : public vdy::Error {
public:
    using vdy::Error::Error;
};

enum class Fit {
    KeepAspectTopLeft, // largest size that keeps the proportions, anchored top-left
    Stretch,           // the whole rectangle
};

enum class Strictness {
    Lenient, // placeable or not; tolerates a missing EOF record
    Strict,  // placeable key at 0, checksum right, well-formed records up to EOF
    // Both: what follows the end-of-file record is not part of the picture (writers pad
    // files and stores add bytes), so it is never read.
};

struct Info {
    bool placeable = false;
    // Bounding box: from the placeable header; for other files the window the file sets up
    // before it draws, or else the extent of the coordinates it draws.
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    int unitsPerInch = 96; // 0 in the file counts as 96
    uint16_t checksum = 0;
    bool checksumOk = true;
    uint16_t headerSize = 0, version = 0, numberOfObjects = 0;
    uint32_t declaredSize = 0, largestRecord = 0;
    int recordCount = 0;
    std::map<uint16_t, int> recordsByFunction;
    // Records that can't be played (counts that do not fit, bitmaps that can't be drawn) are
    // skipped, as Windows skips them; the first one's reason is kept.
    int skippedRecords = 0;
    QString firstSkipped;
};

// The largest metafile the player takes. Charts are kilobytes; anything near this size is
// not a picture to draw, and a bigger file is refused from its size before it is read.
constexpr qint64 kMaxFileBytes = qint64(256) << 20;

// The bytes of a metafile on disk. Throws wmf::Error when the file cannot be read or is
// larger than kMaxFileBytes.
QByteArray readFile(const QString& path);

class Metafile {
public:
    // Throws wmf::Error with the reason when the data is not a playable metafile.
    static Metafile parse(const QByteArray& data, Strictness s = Strictness::Lenient);

    Metafile(const Metafile&);
    Metafile& operator=(const Metafile&);
    Metafile(Metafile&&) noexcept;
    Metafile& operator=(Metafile&&) noexcept;
    ~Metafile();

    const Info& info() const;
    // Natural size in pixels at 96 dpi, from the bounding box and units per inch.
    QSizeF naturalSize() const;
    // Plays into target; what the file does not draw is left untouched (transparent).
    // Drawing is clipped to target. Never throws: everything unsafe was rejected by parse().
    void play(QPainter& p, const QRectF& target, Fit fit = Fit::KeepAspectTopLeft) const;
    // Convenience: a transparent ARGB image of the given size with the picture played into it.
    QImage render(QSize size, Fit fit = Fit::KeepAspectTopLeft) const;

    struct Impl; // internal, defined by the implementation

private:
    explicit Metafile(std::shared_ptr<const Impl>);
    std::shared_ptr<const Impl> d;
};

const char* functionName(uint16_t function);

// Registers the font files the program draws with, from the folder of metric-compatible
// Windows faces when it is there (Tahoma, MS Sans Serif, the symbol faces); once per
// process. Returns the number of files registered by this call.
int registerFonts(const QString& folder = QStringLiteral("/usr/share/wine/fonts"));
// The installed family that draws a face a picture names, with the metrics it was laid out
// for: Liberation for the Arial, Times New Roman and Courier New families, Carlito and
// Caladea for Calibri and Cambria; others by the family bits of the font's pitch and family.
QString familyFor(const QString& face, int pitchAndFamily = 0);

} // namespace wmf
