#pragma once
#include <QString>

namespace selection {

// The selection library's error texts, by code 0..99. A code outside that range has no text
// and gives an empty string.
QString SelectErrorTexts(int code);

} // namespace selection
