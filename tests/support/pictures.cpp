/*
 * Writes a metafile framed by bbox at 96 units per inch, with brush and pen in c, and one
 * rectangle covering box inclusively.
 */
#include "tests/support/pictures.h"

#include "metafile/wmfwriter.h"

namespace fixtures {

QByteArray boxPicture(const QColor& c, const QRect& box, const QSize& bbox) {
    wmf::Writer w(QRect(QPoint(0, 0), bbox), 96);
    w.selectObject(w.createBrush(c));
    w.selectObject(w.createPen(c, 0, 5));
    w.rectangle(box.left(), box.top(), box.right() + 1, box.bottom() + 1);
    return w.finish();
}

} // namespace fixtures
