/*
 * Registers the catalogpictures resources from a function outside any namespace, since
 * Q_INIT_RESOURCE must be used from the global namespace.
 */
#include "catalog/pictures.h"

#include <QtGlobal>

static void initCatalogPictureResources() {
    Q_INIT_RESOURCE(catalogpictures);
}

namespace catalog::pictures {

void init() {
    initCatalogPictureResources();
}

} // namespace catalog::pictures
