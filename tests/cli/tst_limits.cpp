// vdy-cli on very large and odd input files, run with its address space capped as a small
// machine caps it: every case ends with its message and status 1, never with an abort.
#include "jet/writer.h"
#include "metafile/wmfwriter.h"

#include <QtTest>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
// Defined when either GCC's sanitizer macro or Clang's `__has_feature` check reports
// AddressSanitizer; `cappedAddressSpace` then skips every row.
#define VDY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VDY_ASAN 1
#endif
#endif

namespace {

constexpr qint64 kMiB = qint64(1) << 20;
// 2048 MiB is used as both the soft and the hard `RLIMIT_AS`. The padded files are 2000 and 1500
// MiB, so reading either one whole, along with the program itself, cannot fit under the cap.
constexpr rlim_t kAddressSpace = rlim_t(2048) * kMiB;

// A real file followed by a hole up to `size` bytes: large to a reader, small on disk.
bool padTo(const QString& path, qint64 size) {
    QFile f(path);
    // `ReadWrite` keeps the written content, and `resize` past the end adds the hole. The result
    // is false if the file cannot be opened or extended.
    return f.open(QIODevice::ReadWrite) && f.resize(size);
}

// A two-row table, one `Long` and one `Text` column, shared by the plain catalogue and the
// password-protected one.
jet::TableData fans() {
    jet::TableData t;
    t.def.name = QStringLiteral("Fans");
    jet::Column id;
    id.name = QStringLiteral("ID");
    id.type = jet::ColumnType::Long;
    id.size = 4;
    jet::Column name;
    name.name = QStringLiteral("Name");
    name.type = jet::ColumnType::Text;
    name.size = 100;
    t.def.columns = {id, name};
    // Each row's values follow the column order: `int32_t` for the `Long` ID and `QString` for the
    // `Text` name.
    t.rows = {{int32_t(1), QStringLiteral("ВОД-4")}, {int32_t(2), QStringLiteral("ВОД-5")}};
    return t;
}

} // namespace

class TestCliLimits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cappedAddressSpace_data();
    void cappedAddressSpace();

private:
    // Holds every input file for the whole run and is removed when the test object is destroyed.
    QTemporaryDir m_tmp;
};

void TestCliLimits::initTestCase() {
    QVERIFY(m_tmp.isValid());
    jet::Writer big;
    big.addTable(fans());
    big.save(m_tmp.filePath(QStringLiteral("big.mdb")));
    // Padding comes after `save`, so the saved table stays at the front and only the reported size
    // grows.
    QVERIFY(padTo(m_tmp.filePath(QStringLiteral("big.mdb")), 2000 * kMiB));

    // The rows for `protected.mdb` expect the CLI to report a password this writer was given.
    jet::Writer locked(QStringLiteral("секрет"));
    locked.addTable(fans());
    locked.save(m_tmp.filePath(QStringLiteral("protected.mdb")));

    wmf::Writer w(QRect(0, 0, 1000, 1000), 1440);
    w.rectangle(10, 10, 500, 500);
    QFile wmfFile(m_tmp.filePath(QStringLiteral("big.wmf")));
    QVERIFY(wmfFile.open(QIODevice::WriteOnly));
    QVERIFY(wmfFile.write(w.finish()) > 0);
    wmfFile.close();
    QVERIFY(padTo(wmfFile.fileName(), 1500 * kMiB));

    // A folder with a database's suffix, so the CLI must recognise a folder rather than try to
    // read it.
    QVERIFY(QDir(m_tmp.path()).mkdir(QStringLiteral("folder.mdb")));
}

void TestCliLimits::cappedAddressSpace_data() {
    // `%T` in any argument or message is replaced with `m_tmp`'s path just before the run.
    QTest::addColumn<QStringList>("args"); // %T: the temporary folder
    QTest::addColumn<QString>("message");
    const QString tooBig = QStringLiteral("%T/big.mdb: the file (2000 MiB) does not fit in memory");
    QTest::newRow("2000 MiB Jet file, info") << QStringList{"db-info", "%T/big.mdb"} << tooBig;
    QTest::newRow("2000 MiB Jet file, dump")
        << QStringList{"db-dump", "%T/big.mdb", "Fans"} << tooBig;
    QTest::newRow("2000 MiB Jet file as the catalogue")
        << QStringList{"list", "--db", "%T/big.mdb", "--series", "0"} << tooBig;
    const QString wmfTooBig =
        QStringLiteral("%T/big.wmf: file too large (1500 MiB; a metafile may have at most");
    QTest::newRow("1500 MiB metafile, info") << QStringList{"wmf-info", "%T/big.wmf"} << wmfTooBig;
    QTest::newRow("1500 MiB metafile, render")
        << QStringList{"wmf-render", "%T/big.wmf", "%T/out.png", "--size", "200x100"} << wmfTooBig;
    const QString folder = QStringLiteral("cannot open %T/folder.mdb: it is a folder");
    QTest::newRow("folder, info") << QStringList{"db-info", "%T/folder.mdb"} << folder;
    QTest::newRow("folder, dump") << QStringList{"db-dump", "%T/folder.mdb", "Fans"} << folder;
    // When the folder is given as the catalogue, the CLI reports it with a message of its own.
    QTest::newRow("folder as the catalogue")
        << QStringList{"list", "--db", "%T/folder.mdb", "--series", "0"}
        << QStringLiteral("Вместо файла базы данных указана папка");
    QTest::newRow("folder as a metafile") << QStringList{"wmf-info", "%T/folder.mdb"} << folder;
    const QString locked =
        QStringLiteral("the database is protected by a password; none was given");
    QTest::newRow("protected, info") << QStringList{"db-info", "%T/protected.mdb"} << locked;
    QTest::newRow("protected, dump")
        << QStringList{"db-dump", "%T/protected.mdb", "Fans"} << locked;
}

void TestCliLimits::cappedAddressSpace() {
#ifdef VDY_ASAN
    QSKIP("the address sanitizer needs more address space than the cap allows");
#endif
    const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
    if (!QFileInfo(cli).isExecutable())
        QSKIP("vdy-cli is not built (" VDY_BIN_DIR ")");
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    for (QString& a : args)
        a.replace(QLatin1String("%T"), m_tmp.path());
    message.replace(QLatin1String("%T"), m_tmp.path());
    QProcess p;
    // The modifier runs in the child between fork and exec, so only `vdy-cli` is capped, never the
    // test process.
    p.setChildProcessModifier([] {
        const rlimit cap{kAddressSpace, kAddressSpace};
        setrlimit(RLIMIT_AS, &cap);
    });
    p.start(cli, args);
    // `waitForFinished` allows two minutes; a hang fails the row instead of blocking the suite.
    QVERIFY(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // `NormalExit` separates an abort or a signal from a regular exit; stderr is shown either way.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(QStringLiteral("crashed: ") + err));
    QVERIFY2(p.exitCode() == 1,
             qPrintable(QStringLiteral("status %1: %2").arg(p.exitCode()).arg(err)));
    QVERIFY2(err.contains(message), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestCliLimits)
#include "tst_limits.moc"
