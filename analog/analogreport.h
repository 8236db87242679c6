#pragma once
// The analog lookup window's lists without the window, as vdy-cli analogs prints them and the
// selection service answers them: firms, types, competitor fans, and the catalogue fans linked
// to each with the label text, walked through the window's own cascade: each fan's links are
// read in its own firm's catalogue table, and for a firm without series the table carries over
// from firm to firm as it does there.
#include <QByteArray>
#include <QString>
#include <optional>

namespace analog {

class AnalogCascade;

// Every firm, or only the competitor fan `name` under its firm and type, on a lookup whose
// FormCreate has run. JSON or indented text. A failing step is kept as the window's message
// beside what it left unfilled; an unknown `name` throws AnalogError.
QByteArray analogReport(AnalogCascade& l, const std::optional<QString>& name, bool json);

} // namespace analog
