#pragma once
// A chart picture stored in a blob field: a placeable metafile, possibly after other bytes.
#include "metafile/wmf.h"

#include <QByteArray>
#include <optional>

namespace charts {

// The key of a placeable metafile is searched at offsets 0..1019 of the field, the first hit
// counting; everything from the key to the end of the field must then be a well-formed
// placeable metafile (checksum included). Any failure gives nothing, silently.
std::optional<wmf::Metafile> LoadStoredPicture(const QByteArray& field);

// The offset of the key as LoadStoredPicture finds it, or -1.
int findPictureKey(const QByteArray& field);

} // namespace charts
