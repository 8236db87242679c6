#pragma once
#include <QString>

namespace app {

// Registers Tahoma and MS Sans Serif from the folder of metric-compatible fonts when it is
// there, so the fixed pixel layouts fit. Returns the number of font files registered.
int registerWineFonts(const QString& folder = QStringLiteral("/usr/share/wine/fonts"));

} // namespace app
