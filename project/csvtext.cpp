#include "project/csvtext.h"

namespace project {

namespace {

bool formulaStart(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// An apostrophe that toCsvText() put there: one before a formula's first character or before
// another apostrophe that it put there for the same reason.
bool markedByUs(const QString& cell) {
    return cell.size() >= 2 && cell[0] == u'\'' && (formulaStart(cell[1]) || cell[1] == u'\'');
}

} // namespace

QString toCsvText(const QString& text) {
    if (text.isEmpty())
        return text;
    if (formulaStart(text[0]) || markedByUs(text))
        return u'\'' + text;
    return text;
}

QString fromCsvText(const QString& cell) {
    return markedByUs(cell) ? cell.mid(1) : cell;
}

QByteArray csvField(const QString& field) {
    const bool quote = field.contains(u';') || field.contains(u'"') || field.contains(u',') ||
                       field.contains(u'\n') || field.contains(u'\r') || field.contains(u'\t') ||
                       (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
    if (!quote)
        return field.toUtf8();
    QString q = field;
    q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return '"' + q.toUtf8() + '"';
}

QString noDeviationText() {
    return QStringLiteral("нет");
}

} // namespace project
