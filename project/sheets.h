#pragma once
// The project's documents: the table of positions as text, JSON or CSV, and one PDF with the
// table first and then a datasheet page for each position with a fan, headed with its tag.
#include "project/project.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace db {
class TDM;
}

namespace project {

// The table of positions: tag, duty point, series, fan, quantity, price, total, note.
QByteArray tableText(const Project& p);
QByteArray tableJson(const Project& p);
QByteArray tableCsv(const Project& p);
// Writes the table into a file whole or not at all: JSON for a name ending in ".json", else
// CSV. Throws vdy::Error with the reason; an earlier file of that name stays as it was.
void saveTable(const Project& p, const QString& path);

struct SheetsSettings {
    QString title;         // the project's name, at the top of its table
    QString catalogueFile; // the catalogue's path, for the sheets' small print
    QString programText;   // the program's name and version
    std::function<void(int done, int total)> progress; // after each page
};

// Writes the PDF through a temporary file that replaces `path` only when complete; pages are
// written as they are made. The data module's catalogue must be open. Returns the number of
// pages. Throws vdy::Error when the file cannot be written or a sheet cannot be made.
int saveProjectSheets(const Project& p, db::TDM& dm, const QString& path,
                      const SheetsSettings& settings);

// The money of a price as the table shows it: "194 200,00".
QString moneyText(double v);

} // namespace project
