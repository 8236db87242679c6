#pragma once
#include <QString>

namespace app {

// Installs Qt's own Russian translations (Debian's Qt translations), so the standard
// dialogs and the buttons of message boxes speak the program's language whatever the
// user's locale. Returns false when they are not installed; the dialogs then stay in
// English. folder: where the translation files are (default: Qt's translations folder).
bool installQtTranslations(const QString& folder = {});

} // namespace app
