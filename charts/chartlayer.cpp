#include "charts/chartlayer.h"

#include "catalog/pictures.h"
#include "charts/storedpicture.h"
#include "db/dataset.h"

#include <QFile>
#include <QPainter>

namespace charts {

void ChartLayer::paint(QPainter& p) const {
    if (!visible || rect.isEmpty())
        return;
    if (solidRed) {
        p.fillRect(rect, QColor::fromRgb(kRed));
        return;
    }
    if (!picture && bitmap.isNull())
        return;
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    if (picture)
        picture->play(p, QRectF(rect), fit);
    else
        p.drawImage(rect.topLeft(), bitmap);
    p.restore();
}

ChartLayer makeLayer(const char* name, QRect rect, bool visible) {
    ChartLayer l;
    l.name = name;
    l.rect = rect;
    l.visible = visible;
    return l;
}

ChartLayer redLayer(const char* name, QRect rect) {
    ChartLayer l = makeLayer(name, rect);
    l.solidRed = true;
    return l;
}

bool loadInto(ChartLayer& layer, const db::Field* field) {
    if (!field)
        return false;
    std::optional<wmf::Metafile> picture;
    try {
        picture = LoadStoredPicture(field->asBlob());
    } catch (const db::PictureError&) {
        // The file is damaged where the picture lies: a failure, as reading the whole table
        // with its pictures would have been.
        throw;
    } catch (const std::exception&) {
        // A stored picture that cannot be read leaves its layer empty, as a missing picture
        // does: the chart shows what it can, and the caller decides whether that is a fault.
        return false;
    }
    if (!picture)
        return false;
    layer.picture = std::move(picture);
    layer.visible = true;
    return true;
}

std::optional<wmf::Metafile> builtInPicture(const char* path) {
    catalog::pictures::init();
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return LoadStoredPicture(f.readAll());
}

} // namespace charts
