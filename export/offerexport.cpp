#include "export/offerexport.h"

#include "base/safefile.h"

#include "platform/helperstop.h"
#include "platform/settings.h" // programDir()

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

namespace offer {

namespace {

constexpr const char* kHelperName = "vdy-office";
constexpr const char* kTemplateName = "Sample.xls";
// What the helper prints, last, when it has done its work (for an export: saved the file).
constexpr const char* kDoneMark = "ok";

QString kindName(Step::Kind k) {
    switch (k) {
    case Step::Kind::Text:
        return QStringLiteral("text");
    case Step::Kind::Number:
        return QStringLiteral("number");
    case Step::Kind::Formula:
        return QStringLiteral("formula");
    case Step::Kind::Merge:
        return QStringLiteral("merge");
    case Step::Kind::InsertRows:
        return QStringLiteral("insert rows");
    case Step::Kind::Align:
        break;
    }
    return QStringLiteral("align");
}

QJsonObject baseJob(const OfficeOptions& o, const QString& action) {
    QJsonObject job;
    job[QStringLiteral("action")] = action;
    job[QStringLiteral("pipe")] = o.pipe.isEmpty() ? OfferExport::pipeName() : o.pipe;
    job[QStringLiteral("office")] = o.office;
    job[QStringLiteral("profile")] =
        o.profileDir.isEmpty() ? QString() : QDir(o.profileDir).absolutePath();
    job[QStringLiteral("headless")] = o.headless;
    job[QStringLiteral("batch")] = o.batch;
    job[QStringLiteral("timeoutMs")] = o.timeoutMs;
    return job;
}

OfferResult failed(const QString& reason, Failure why = Failure::Other) {
    return {false, reason, why};
}

// The longest a step may take the office, for the bound on the helper's run: each is a few
// calls through the office's pipe, about a millisecond in all on a busy two-core machine.
constexpr int kStepBudgetMs = 10;

// The helper's exit code when the office's start program is not there.
constexpr int kNoOfficeExit = 3;
// The loader's exit code when the helper's libraries (the office's) are not installed.
constexpr int kLoaderFailedExit = 127;

// The saved workbook into a target written in place, every byte checked.
void copyInto(const QString& saved, vdy::SaveFile& out) {
    QFile in(saved);
    if (!in.open(QIODevice::ReadOnly))
        throw vdy::Error(
            QStringLiteral("the saved workbook cannot be read: %1").arg(in.errorString()));
    constexpr qint64 kChunk = qint64(1) << 20;
    while (!in.atEnd()) {
        const QByteArray bytes = in.read(kChunk);
        if (bytes.isEmpty())
            throw vdy::Error(
                QStringLiteral("the saved workbook cannot be read: %1").arg(in.errorString()));
        out.write(bytes);
    }
    out.commit();
}

} // namespace

QString notSavedReason(const OfferResult& r) {
    switch (r.failure) {
    case Failure::None:
        break;
    case Failure::NoRow:
        return QStringLiteral("Не выбран вентилятор: выберите строку в таблице результатов.");
    case Failure::NoTemplate:
        return QStringLiteral("Нет шаблона предложения %1 рядом с программой.")
            .arg(QString::fromLatin1(kTemplateName));
    case Failure::NoOffice:
        return QStringLiteral("Не установлен LibreOffice Calc (пакет %1).")
            .arg(QString::fromLatin1(kOfficePackage));
    case Failure::FileInUse:
        return QStringLiteral("Файл открыт в другой программе: закройте его там и сохраните "
                              "снова.");
    case Failure::Other:
        return QStringLiteral("Причина: %1").arg(r.reason);
    }
    return {};
}

QString notSavedText(const OfferResult& r) {
    const QString why = notSavedReason(r);
    return why.isEmpty() ? notSavedMessage() : notSavedMessage() + QLatin1Char('\n') + why;
}

bool openElsewhere(const QString& path) {
    const QFileInfo f(path);
    const QDir dir = f.absoluteDir();
    return QFileInfo::exists(
               dir.filePath(QStringLiteral(".~lock.") + f.fileName() + QLatin1Char('#'))) ||
           QFileInfo::exists(dir.filePath(QStringLiteral("~$") + f.fileName()));
}

QString templatePath(const QString& programDir) {
    return QDir(programDir).filePath(QString::fromLatin1(kTemplateName));
}

OfferExport::OfferExport(OfficeOptions options) : m_options(std::move(options)) {}

QString OfferExport::pipeName() {
    static const QString name =
        QStringLiteral("vdy_offer_%1_%2")
            .arg(QCoreApplication::applicationPid())
            .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    return name;
}

QString OfferExport::helperPath() const {
    if (!m_options.helper.isEmpty())
        return m_options.helper;
    return QDir(platform::programDir()).filePath(QString::fromLatin1(kHelperName));
}

OfferResult OfferExport::runHelper(const QByteArray& job, int workMs,
                                   const QStringList& partial) const {
    const QString helper = helperPath();
    const QFileInfo info(helper);
    if (!info.isFile() || !info.isExecutable())
        return failed(QStringLiteral("the office helper %1 is missing: no office support")
                          .arg(QDir::toNativeSeparators(helper)),
                      Failure::NoOffice);
    QProcess process;
    process.setProgram(helper);
    // Stopped while the office works, the helper ends the office it started and this process
    // removes what the office was writing.
    platform::HelperStop stop;
    for (const QString& file : partial)
        stop.removeOnStop(file);
    stop.start(process);
    if (!process.waitForStarted(10000))
        return failed(QStringLiteral("cannot start %1: %2").arg(helper, process.errorString()));
    process.write(job);
    process.closeWriteChannel();
    // The helper bounds its own waits for the office; this bound only catches a helper that
    // hangs for another reason.
    if (!process.waitForFinished(m_options.timeoutMs + 15000 + workMs)) {
        process.kill();
        process.waitForFinished(5000);
        return failed(QStringLiteral("the office did not answer in time"));
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit)
        return failed(QStringLiteral("the office helper crashed"));
    if (process.exitCode() != 0 || !out.split(QLatin1Char('\n')).contains(QLatin1String(kDoneMark)))
        return failed(
            err.isEmpty()
                ? QStringLiteral("the office helper failed (exit code %1)").arg(process.exitCode())
                : err.section(QLatin1Char('\n'), -1),
            process.exitCode() == kNoOfficeExit || process.exitCode() == kLoaderFailedExit
                ? Failure::NoOffice
                : Failure::Other);
    return {true, {}};
}

OfferResult OfferExport::run(const OfferRequest& request) const {
    // The steps first: a position that cannot be written is said before the office starts.
    std::vector<Step> lines;
    try {
        if (!request.items.empty()) {
            lines = offerLines(request.items);
        } else {
            const std::optional<QString> fan = fanText(request.fanName);
            if (!fan)
                return failed(QStringLiteral("the current row names no fan"), Failure::NoRow);
            lines = offerLine(*fan);
        }
    } catch (const vdy::Error& e) {
        return failed(e.message());
    }
    const QFileInfo tpl(request.templatePath);
    if (!tpl.isFile() || !tpl.isReadable())
        return failed(QStringLiteral("the template %1 is missing or unreadable")
                          .arg(QDir::toNativeSeparators(request.templatePath)),
                      Failure::NoTemplate);
    if (request.target.isEmpty())
        return failed(QStringLiteral("no file name"));
    // A special target (a device, a FIFO, standard output) is written in place once the office
    // has saved the workbook in a folder of our own: renamed over, it would be replaced.
    const bool inPlace = vdy::writeModeOf(request.target) != vdy::WriteMode::Replace;
    const QString target = inPlace ? request.target : QFileInfo(request.target).absoluteFilePath();
    std::optional<QTemporaryDir> spool;
    std::optional<vdy::SaveFile> out;
    QString partial;
    if (inPlace) {
        spool.emplace();
        if (!spool->isValid())
            return failed(QStringLiteral("no temporary folder: %1").arg(spool->errorString()));
        try {
            out.emplace(target);
        } catch (const vdy::Error& e) {
            return failed(e.message());
        }
        partial = spool->filePath(QStringLiteral("offer.xls"));
    } else {
        if (QFileInfo(target).isDir())
            return failed(QStringLiteral("%1 is a folder").arg(QDir::toNativeSeparators(target)));
        // The office would make missing folders on its way; a name is saved only where it
        // points.
        if (!QFileInfo(QFileInfo(target).absolutePath()).isDir())
            return failed(QStringLiteral("the folder of %1 does not exist")
                              .arg(QDir::toNativeSeparators(target)));
        // The office would write over a file that another program has open, and that program
        // would then save its own copy over the offer.
        if (openElsewhere(target))
            return failed(QStringLiteral("%1 is open in another program")
                              .arg(QDir::toNativeSeparators(target)),
                          Failure::FileInUse);
        // The office saves beside the target under a name of its own, which replaces the
        // target only once saved: an office that dies or a full disk leaves an earlier offer
        // as it was.
        partial =
            QDir(QFileInfo(target).absolutePath())
                .filePath(QStringLiteral(".%1.%2.part")
                              .arg(QFileInfo(target).fileName(),
                                   QString::number(QRandomGenerator::global()->generate64(), 36)));
    }
    // The office's lock of the file it writes, which it leaves when the disk took no lock text.
    const QString lock =
        QDir(QFileInfo(partial).absolutePath())
            .filePath(QStringLiteral(".~lock.%1#").arg(QFileInfo(partial).fileName()));

    {
        // A folder that takes no file is said at once and in its own words, not after the
        // office has started and failed in words of its own.
        QFile probe(partial);
        errno = 0;
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return failed(vdy::writeFailureMessage(target, errno, probe.errorString()));
    }

    QJsonObject job = baseJob(m_options, QStringLiteral("export"));
    job[QStringLiteral("template")] = tpl.absoluteFilePath();
    job[QStringLiteral("target")] = partial;
    QJsonArray steps;
    for (const Step& s : lines) {
        QJsonObject o;
        o[QStringLiteral("sheet")] = s.sheet;
        o[QStringLiteral("kind")] = kindName(s.kind);
        o[QStringLiteral("ref")] = s.ref;
        if (s.kind == Step::Kind::Align)
            o[QStringLiteral("alignment")] = alignmentName(s.alignment);
        else if (s.kind == Step::Kind::Text || s.kind == Step::Kind::Number ||
                 s.kind == Step::Kind::Formula)
            o[QStringLiteral("value")] = s.value;
        steps.append(o);
    }
    job[QStringLiteral("steps")] = steps;

    OfferResult result = runHelper(QJsonDocument(job).toJson(QJsonDocument::Compact),
                                   int(lines.size()) * kStepBudgetMs, {partial, lock});
    if (result.saved && !QFileInfo(partial).isFile())
        result = failed(QStringLiteral("the office reported a save, but there is no file"));
    if (result.saved && inPlace) {
        try {
            copyInto(partial, *out);
        } catch (const vdy::Error& e) {
            result = failed(e.message());
        }
    } else if (result.saved) {
        std::error_code error;
        std::filesystem::rename(QFile::encodeName(partial).toStdString(),
                                QFile::encodeName(target).toStdString(), error);
        if (error)
            result = failed(vdy::writeFailureMessage(target, error.value()));
        else if (!m_options.headless && !m_options.batch)
            showSaved(target);
    }
    if (!result.saved) {
        QFile::remove(partial); // a partly written file is no offer
        QFile::remove(lock);
        // A disk that filled up while the office wrote is the reason the user can act on.
        if (!inPlace && !vdy::folderProblem(target).isEmpty())
            result.reason = vdy::writeFailureMessage(target, 0);
    }
    return result;
}

void OfferExport::showSaved(const QString& path) const {
    QJsonObject job = baseJob(m_options, QStringLiteral("show"));
    job[QStringLiteral("source")] = QFileInfo(path).absoluteFilePath();
    // The offer is saved whatever happens here; an office that cannot show it says so itself.
    const OfferResult shown = runHelper(QJsonDocument(job).toJson(QJsonDocument::Compact));
    if (!shown.saved)
        qWarning("the saved offer was not shown: %s", qPrintable(shown.reason));
}

OfferResult OfferExport::firstSheetAsCsv(const QString& source, const QString& target) const {
    const QFileInfo file(source);
    if (!file.isFile() || !file.isReadable())
        return failed(
            QStringLiteral("%1 is missing or unreadable").arg(QDir::toNativeSeparators(source)));
    QJsonObject job = baseJob(m_options, QStringLiteral("csv"));
    job[QStringLiteral("source")] = file.absoluteFilePath();
    const QFileInfo csv(target);
    job[QStringLiteral("target")] = csv.absoluteFilePath();
    OfferResult result =
        runHelper(QJsonDocument(job).toJson(QJsonDocument::Compact), 0,
                  {csv.absoluteFilePath(),
                   csv.absoluteDir().filePath(QStringLiteral(".~lock.%1#").arg(csv.fileName()))});
    if (result.saved && !QFileInfo(target).isFile())
        result = failed(QStringLiteral("the office reported a conversion, but there is no file"));
    return result;
}

OfferResult OfferExport::quitOffice() const {
    return runHelper(
        QJsonDocument(baseJob(m_options, QStringLiteral("quit"))).toJson(QJsonDocument::Compact));
}

} // namespace offer
