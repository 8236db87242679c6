#pragma once
// The offer export: a new workbook made from the template by the office's spreadsheet
// program, the fan's line written into it, saved under the chosen name, and the office left
// open on the saved file.
//
// All of the office's own interfaces live in a helper program (vdy-office) that is started
// only when an export runs, so the program itself needs no office installed; without one the
// export simply fails. The helper reaches the office through a named pipe private to this
// process and starts the office when nothing answers there.
#include "export/offerline.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace offer {

struct OfficeOptions {
    QString helper;         // the helper program; empty: vdy-office beside this program
    QString office;         // the office's start program; empty: the helper's default
    QString profileDir;     // a private office profile folder; empty: the user's own profile
    QString pipe;           // the pipe to reach the office by; empty: this process's own
    bool headless = false;  // no office window at all (tests, batch runs without a display)
    bool batch = false;     // close the workbook after saving; end an office this run started
    int timeoutMs = 120000; // the longest wait for the office to start (a first start is slow);
                            // writing a long offer has its own allowance on top
};

struct OfferRequest {
    std::optional<QString> fanName; // the current result row's Name; nothing: no row, or null
    QString templatePath;
    QString target; // the file name to save under, used unchanged
    // Non-empty: a project's offer of these lines (offerLines), and fanName is not read.
    std::vector<OfferItem> items{};
};

// Why an export saved nothing, as far as the user can act on it.
enum class Failure {
    None,
    NoRow,      // the current row names no fan
    NoTemplate, // the template is missing or unreadable
    NoOffice,   // no office (or no helper for it) to write the workbook with
    FileInUse,  // the target is open in another program
    Other,
};

struct OfferResult {
    bool saved = false;
    QString reason; // why not, in words for a log or the command line
    Failure failure = Failure::None;
};

// The Debian package that brings the spreadsheet program the export needs.
inline constexpr const char* kOfficePackage = "libreoffice-calc";

// The second line of "Файл не сохранен!": why, in the user's words, and what to do.
QString notSavedReason(const OfferResult& result);
// Both lines, as the error box shows them.
QString notSavedText(const OfferResult& result);

// Whether another program holds the file open: the office's lock file beside it
// (".~lock.NAME#"), or the other spreadsheet program's ("~$NAME").
bool openElsewhere(const QString& path);

// The template beside the program.
QString templatePath(const QString& programDir);

class OfferExport {
public:
    explicit OfferExport(OfficeOptions options = {});

    // Writes the workbook. Never throws; on failure nothing is left under the target name
    // (a file that was there before is not removed).
    OfferResult run(const OfferRequest& request) const;

    // Writes the first worksheet of a workbook the office reads (.xls, .xlsx, .ods) into
    // `target` as CSV in UTF-8, separated by ";". Never throws; a failure says why, with
    // Failure::NoOffice where no office is installed.
    OfferResult firstSheetAsCsv(const QString& source, const QString& target) const;

    // Ends the office that answers on this process's pipe, if any (for tests and tools).
    OfferResult quitOffice() const;

    // The pipe through which this process reaches the office: one name per process, with its
    // id and a random part, so that no other process can guess or take it.
    static QString pipeName();

    const OfficeOptions& options() const { return m_options; }

private:
    QString helperPath() const;
    // `workMs`: how long the job's own work may take, beyond the office's start.
    // `partial`: the files the job writes, removed when this process is stopped meanwhile.
    OfferResult runHelper(const QByteArray& job, int workMs = 0,
                          const QStringList& partial = {}) const;
    // Opens a saved offer in the office for the user, once it is in its place.
    void showSaved(const QString& path) const;

    OfficeOptions m_options;
};

} // namespace offer
