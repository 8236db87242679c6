// The selection library binding: answer parsing, error codes and texts, the request record,
// loading and releasing the library (through the scripted test library).
#include "platform/settings.h"
#include "platform/winebridge.h"
#include "selection/candidates.h"
#include "selection/errortexts.h"
#include "selection/selectionlibrary.h"
#include "tests/support/library.h"
#include "tests/support/zrvscript.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

using namespace selection;

namespace {

// Flattens candidates into "WheelType|Efficiency|Noise|Power|Rate" records joined by ';', so a
// whole parse result compares as one string and an empty result gives "". QString::number's
// default format prints 85.0 as "85" and 78.5 as "78.5", which is why the expected strings carry
// no trailing zeros.
QString dump(const std::vector<FanCandidate>& cs) {
    QStringList out;
    for (const FanCandidate& c : cs)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(c.WheelType, QString::number(c.Efficiency), QString::number(c.Noise),
                        QString::number(c.Power), QString::number(c.Rate));
    return out.join(QLatin1Char(';'));
}

using testsupport::isResident;
using testsupport::scriptLibraryPath;

// An eight-field answer line with no line end, so each row picks its own terminator. The expected
// dumps show that fields 0, 2, 3, 4 and 7 (counting from zero) become the wheel type, efficiency,
// noise, power and rate, and that "x", "4.7" and "y" are never shown.
const QByteArray kLine = "A1234,x,78.5,85,5.5,4.7,y,1450";

} // namespace

// Drives the selection binding from answer bytes up to the library call, through ZrvScript for the
// scripted library and through the WineBridge host for the out-of-process cases.
class TestSelection : public QObject {
    Q_OBJECT
private slots:
    void parseCandidates_data();
    void parseCandidates();
    void parseStopsAtBufferEnd();
    void readNumbers_data();
    void readNumbers();
    void errorTexts_data();
    void errorTexts();
    void everyCodeHasItsText();
    void errorCode_data();
    void errorCode();
    void requestRecord();
    void twoCallsOnTheSameBuffers();
    void answerWithoutZeroByte();
    void invalidErrorCodeIsClearAndReleases();
    void releasedAfterUse();
    void missingLibrary();
    void libraryWithoutExport();
    void realStandIn();
    void hostedAsInProcess();
    void hostedCallCrashes();
    void hostedRefusals_data();
    void hostedRefusals();
};

// Each row pairs raw answer bytes with the dump() that ParseCandidates must produce. Across the
// rows, a line counts only when it ends in CR, an LF is dropped wherever it appears, and a zero
// byte ends the answer.
void TestSelection::parseCandidates_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected"); // WheelType|Efficiency|Noise|Power|Rate;...

    // The LF after the CR is dropped, so "\r\n" yields exactly one candidate.
    QTest::newRow("one line, CR LF") << kLine + "\r\n"
                                     << "A1234|78.5|85|5.5|1450";
    // Without a closing CR the line is not a candidate at all, so the result is empty rather than
    // partial.
    QTest::newRow("no final CR") << kLine << "";
    QTest::newRow("LF but no CR") << kLine + "\n"
                                  << "";
    // Only CR-terminated lines count, so the unterminated second line is lost.
    QTest::newRow("second line without CR") << kLine + "\r\nB5678,x,70.1,80,4,3,y,960"
                                            << "A1234|78.5|85|5.5|1450";
    // The wheel type is the first five bytes of the line whatever they hold, commas included,
    // while the numeric fields are still found by counting commas.
    QTest::newRow("short first field")
        << QByteArray("AB,x,78.5,85,5.5,4.7,y,1450\r") << "AB,x,|78.5|85|5.5|1450";
    // "78,5" becomes two fields, which shifts everything right: noise reads 5, power reads 85, and
    // the rate field starts at "y,1450", which is not a whole number and gives 0.
    QTest::newRow("decimal comma shifts fields")
        << QByteArray("A1234,x,78,5,85,5.5,4.7,y,1450\r") << "A1234|78|5|85|0";
    // The rate is the rest of the line after the seventh comma, so "1450,z" fails as a whole
    // number and the rate becomes 0.
    QTest::newRow("ninth field") << kLine + ",z\r"
                                 << "A1234|78.5|85|5.5|0";
    // "\r\n\r" holds two CR-ended lines, the second empty once its LF is dropped, and each gives
    // an empty wheel type with all zeros.
    QTest::newRow("empty lines are candidates") << QByteArray("\r\n\r") << "|0|0|0|0;|0|0|0|0";
    // The LFs are removed before fields are split, so "78\n.5" still reads as 78.5 and "14\n50" as
    // 1450.
    QTest::newRow("LF dropped inside a line")
        << QByteArray("A12\n34,x,78\n.5,85,5.5,4.7,y,14\n50\r") << "A1234|78.5|85|5.5|1450";
    // Bytes after the zero byte are never looked at, even a well-formed CR-ended line.
    QTest::newRow("nothing after the zero byte")
        << kLine + "\r" + QByteArray(1, '\0') + "B5678,x,1,2,3,4,y,5\r"
        << "A1234|78.5|85|5.5|1450";
    // Without commas every skip leaves the text, so the rate reads the whole line.
    QTest::newRow("line without commas") << QByteArray("1450\r") << "1450|0|0|0|1450";
    // Each of the five wheel-type bytes becomes one character under the encoding the row name
    // gives, so the wheel type ends at "-" after five bytes.
    QTest::newRow("Windows-1251 wheel type")
        << QByteArray("\xC3\xC5\xCB\xC0-12,x,1,2,3,4,y,5\r") << QString::fromUtf8("ГЕЛА-|1|2|3|5");
    // Each unreadable field becomes 0 without dropping the candidate. Noise "8.5" fails too,
    // because noise and rate are read as whole numbers, while efficiency and power are read as
    // decimals.
    QTest::newRow("fields that are not numbers")
        << QByteArray("A1234,x,abc,8.5,inf,4.7,y,0x10\r") << "A1234|0|0|0|0";
    // A decimal accepts an exponent and a "+" sign, and a whole number accepts "-". The empty
    // sixth field does not matter because that field is never read.
    QTest::newRow("signs and exponent")
        << QByteArray("A1234,x,7.85e1,-3,+5.5,,y,-1450\r") << "A1234|78.5|-3|5.5|-1450";
    QTest::newRow("leading spaces")
        << QByteArray("A1234,x, 78.5, 85, 5.5,4.7,y, 1450\r") << "A1234|78.5|85|5.5|1450";
    // readDecimal tolerates a trailing space but readWhole does not. So efficiency and power
    // survive here, while noise and rate fall to 0.
    QTest::newRow("trailing spaces on whole numbers")
        << QByteArray("A1234,x,78.5 ,85 ,5.5 ,4.7,y,1450 \r") << "A1234|78.5|0|5.5|0";
    // 2147483648 is one past the largest 32-bit int, so readWhole rejects it and the rate is 0
    // rather than a wrapped value.
    QTest::newRow("rate beyond 32 bits")
        << QByteArray("A1234,x,1,2,3,4,y,2147483648\r") << "A1234|1|2|3|0";
}

void TestSelection::parseCandidates() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);
    // This uses the QByteArray overload of ParseCandidates; the pointer-and-length overload is
    // exercised in parseStopsAtBufferEnd.
    QCOMPARE(dump(ParseCandidates(answer)), expected);
}

void TestSelection::parseStopsAtBufferEnd() {
    // 250 lines of 20 bytes fill the buffer exactly, with no zero byte after it. The buffer is
    // a heap block of exactly 5000 bytes, so a read past it shows up under the sanitizer.
    const QByteArray line = "A1234,x,1,2,3,4,y,5\r";
    // The 20-byte line times 250 lines must equal the 5000-byte buffer exactly, or the boundary
    // case below would not be the one tested.
    QCOMPARE(line.size(), 20);
    // A raw heap array with no spare byte, so nothing past index 4999 exists to be read.
    std::unique_ptr<char[]> buf(new char[5000]);
    for (int i = 0; i < 250; ++i)
        memcpy(buf.get() + size_t(i) * 20, line.constData(), 20);
    // The length argument alone bounds the scan. All 250 CR-ended lines count even though no zero
    // byte follows them.
    QCOMPARE(ParseCandidates(buf.get(), 5000).size(), size_t(250));
    buf[4999] = 'x'; // the last line loses its CR
    // With its CR overwritten, the last line is unterminated when the buffer ends and is dropped,
    // as in the "no final CR" row.
    QCOMPARE(ParseCandidates(buf.get(), 5000).size(), size_t(249));
}

// Shows readDecimal with 12 significant digits and readWhole as a plain integer; "-" marks a
// nullopt. Both skip leading spaces, but only readDecimal allows a point, an exponent or trailing
// spaces.
void TestSelection::readNumbers_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("decimal"); // "-" for not a number
    QTest::addColumn<QString>("whole");

    QTest::newRow("plain") << QByteArray("85") << "85"
                           << "85";
    QTest::newRow("decimal comma") << QByteArray("78,5") << "-"
                                   << "-";
    QTest::newRow("leading space") << QByteArray(" 85") << "85"
                                   << "85";
    QTest::newRow("trailing space") << QByteArray("85 ") << "85"
                                    << "-";
    QTest::newRow("fraction") << QByteArray("8.5") << "8.5"
                              << "-";
    // A point may open or close a decimal (".5" and "5."), but a lone "." or lone sign still has
    // no digit and is rejected.
    QTest::newRow("point first") << QByteArray(".5") << "0.5"
                                 << "-";
    QTest::newRow("point last") << QByteArray("5.") << "5"
                                << "-";
    QTest::newRow("lone point") << QByteArray(".") << "-"
                                << "-";
    QTest::newRow("lone sign") << QByteArray("-") << "-"
                               << "-";
    QTest::newRow("empty") << QByteArray("") << "-"
                           << "-";
    // "+.5e-1" reads as 0.5 × 10⁻¹ = 0.05, so the sign, the missing integer digits and a negative
    // exponent combine.
    QTest::newRow("exponent") << QByteArray("+.5e-1") << "0.05"
                              << "-";
    QTest::newRow("exponent without digits") << QByteArray("5e") << "-"
                                             << "-";
    // A value beyond double range is rejected rather than turned into infinity, just as "nan" and
    // "inf" text are.
    QTest::newRow("overflowing double") << QByteArray("1e400") << "-"
                                        << "-";
    QTest::newRow("nan") << QByteArray("nan") << "-"
                         << "-";
    QTest::newRow("hex") << QByteArray("$55") << "-"
                         << "-";
    // The exact 32-bit bounds pass both readers; one beyond, as in the parse row "rate beyond 32
    // bits", fails readWhole.
    QTest::newRow("largest int") << QByteArray("2147483647") << "2147483647"
                                 << "2147483647";
    QTest::newRow("smallest int") << QByteArray("-2147483648") << "-2147483648"
                                  << "-2147483648";
    // Only spaces count as leading blanks, so a tab makes both readers fail.
    QTest::newRow("tab") << QByteArray("\t85") << "-"
                         << "-";
}

void TestSelection::readNumbers() {
    QFETCH(QByteArray, text);
    QFETCH(QString, decimal);
    QFETCH(QString, whole);
    // The view takes its length from the QByteArray, so neither reader relies on a terminating
    // zero.
    const std::string_view sv(text.constData(), size_t(text.size()));
    const auto d = readDecimal(sv);
    const auto w = readWhole(sv);
    QCOMPARE(d ? QString::number(*d, 'g', 12) : QStringLiteral("-"), decimal);
    QCOMPARE(w ? QString::number(*w) : QStringLiteral("-"), whole);
}

// SelectErrorTexts maps codes 0..99 to a text starting with the two-digit code. Codes without
// words return only the digits, as "03" and "50" do, and codes outside 0..99 return an empty
// string.
void TestSelection::errorTexts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("00") << 0 << QString::fromUtf8("00 - Нет ошибки");
    QTest::newRow("02") << 2 << QString::fromUtf8("02 - Недействительные символы в акрикуле");
    QTest::newRow("03") << 3 << "03";
    QTest::newRow("42") << 42 << QString::fromUtf8("42 - нет подходящего вентиллятора");
    // The row name says Latin C, and QLatin1Char('C') pins that single character, so any other
    // letter in its place fails the comparison.
    QTest::newRow("49, Latin C") << 49
                                 << QString::fromUtf8("49 - ") + QLatin1Char('C') +
                                        QString::fromUtf8("лишком много найденных типов");
    QTest::newRow("50") << 50 << "50";
    QTest::newRow("83") << 83 << "83 - exception calculationg sound data";
    QTest::newRow("99") << 99 << "99 - function not yet implemented";
    QTest::newRow("below") << -1 << "";
    QTest::newRow("above") << 100 << "";
}

void TestSelection::errorTexts() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(SelectErrorTexts(code), text);
}

void TestSelection::everyCodeHasItsText() {
    // Every code's text begins with its two digits; words, where any, follow " - ".
    int worded = 0;
    // All 100 codes are checked. A zero-padded prefix means code 3 must start "03", not "3".
    for (int i = 0; i < 100; ++i) {
        const QString t = SelectErrorTexts(i);
        const QString digits = QString::asprintf("%02d", i);
        QVERIFY2(t == digits || t.startsWith(digits + QStringLiteral(" - ")), qPrintable(t));
        // A text counts as worded when it is more than the bare digits.
        worded += t != digits;
    }
    QCOMPARE(worded, 45); // the codes the library documents with words
}

// parseErrorCode takes two ASCII digits from the start of the buffer and ignores anything after
// them, so "007" gives 0. On rejection the SelectionError message shows the buffer bytes as
// uppercase hex separated by spaces; "shown" holds that part.
void TestSelection::errorCode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code"); // -1: rejected
    QTest::addColumn<QString>("shown");
    QTest::newRow("42") << QByteArray("42") << 42 << "";
    QTest::newRow("03") << QByteArray("03") << 3 << "";
    QTest::newRow("00 then more") << QByteArray("007") << 0 << "";
    QTest::newRow("99") << QByteArray("99") << 99 << "";
    QTest::newRow("sign") << QByteArray("-1") << -1 << "2D 31";
    QTest::newRow("plus") << QByteArray("+4") << -1 << "2B 34";
    QTest::newRow("space") << QByteArray(" 4") << -1 << "20 34";
    // A digit followed by a zero byte is rejected. The code needs two digits, and the zero byte
    // appears in the message as "00".
    QTest::newRow("one digit then zero") << QByteArray("4\0", 2) << -1 << "34 00";
    QTest::newRow("zero bytes") << QByteArray(2, '\0') << -1 << "00 00";
    QTest::newRow("letters") << QByteArray("OK") << -1 << "4F 4B";
    QTest::newRow("high bytes") << QByteArray("\xFF\x80") << -1 << "FF 80";
    // A one-byte buffer is too short for a code and is shown as its single byte.
    QTest::newRow("one byte only") << QByteArray("4") << -1 << "34";
}

void TestSelection::errorCode() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(QString, shown);
    // A code of -1 in the data marks a rejected input, so valid codes compare directly and return
    // early.
    if (code >= 0) {
        QCOMPARE(parseErrorCode(bytes.constData(), size_t(bytes.size())), code);
        return;
    }
    try {
        parseErrorCode(bytes.constData(), size_t(bytes.size()));
        QFAIL("accepted an invalid error code");
    } catch (const SelectionError& e) {
        const QString msg = QString::fromUtf8(e.what());
        // The message must hold both the fixed phrase and the hex bytes, so a maintainer can see
        // what the library actually wrote.
        QVERIFY2(msg.contains(QString::fromUtf8("недопустимый код ошибки")), e.what());
        QVERIFY2(msg.contains(shown), e.what());
    }
}

void TestSelection::requestRecord() {
    // ZrvScript queues what the scripted library answers with push(), and records every request,
    // identification and series it received.
    ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
    script.push("00", kLine + "\r");
    SelectionLibrary lib("ABCD", QStringLiteral(ZRVSCRIPT_DIR));
    // One Select writes the six doubles shown below into the request record.
    const SelectResult r = lib.Select(25000, 1700, 0);
    QCOMPARE(r.ErrorCode, 0);
    QCOMPARE(dump(ParseCandidates(r.Answer)), QStringLiteral("A1234|78.5|85|5.5|1450"));

    QCOMPARE(script.calls(), 1);
    // The record is six little-endian doubles (48 bytes) followed by 120 zero bytes, 168 bytes in
    // all. The values passed to Select fill the second, third and fourth doubles; the first and
    // last two are fixed by the binding.
    const QByteArray expected = QByteArray::fromHex("48e17a14ae47f33f"  // 1.205
                                                    "00000000006ad840"  // 25000
                                                    "0000000000909a40"  // 1700
                                                    "0000000000000000"  // criterion 0
                                                    "0000000000002440"  // 10
                                                    "0000000000003440") // 20
                                + QByteArray(120, '\0');
    QCOMPARE(script.request(0).toHex(), expected.toHex());
    // The identification reaches the library zero-terminated, five bytes for "ABCD".
    QCOMPARE(script.identification(0), QByteArray("ABCD\0", 5));
    // The series is "RHC" padded with zero bytes to a 10-byte field.
    QCOMPARE(script.series(0), QByteArray("RHC\0\0\0\0\0\0\0", 10));
}

// One SelectionLibrary reuses its code, answer and request buffers across calls. Only the first 48
// bytes of the request are rewritten each time, and nothing else is reset.
void TestSelection::twoCallsOnTheSameBuffers() {
    ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
    script.setRequestTail(0xAB); // the library scribbles over bytes 48..167
    script.push("00", kLine + "\r");
    script.pushErrorOnly(""); // second call writes nothing at all
    script.pushErrorOnly("42");
    SelectionLibrary lib("ABCD", QStringLiteral(ZRVSCRIPT_DIR));

    QCOMPARE(lib.Select(25000, 1700, 0).ErrorCode, 0);
    // Nothing was cleared between the calls: the old code and answer are read again.
    const SelectResult second = lib.Select(20000, 1088, 2);
    // The library wrote no code this time, so the "00" left by the first call is read again and
    // reported as success.
    QCOMPARE(second.ErrorCode, 0);
    QCOMPARE(dump(ParseCandidates(second.Answer)), QStringLiteral("A1234|78.5|85|5.5|1450"));
    const SelectResult third = lib.Select(1, 2, 1);
    QCOMPARE(third.ErrorCode, 42);
    QVERIFY(third.Answer.isEmpty()); // not read on failure

    QCOMPARE(script.calls(), 3);
    // request(1) is the record the second Select passed, after the first call's tail scribble.
    const QByteArray req2 = script.request(1);
    QCOMPARE(req2.mid(8, 8).toHex(), QByteArray("000000000088d340"));  // 20000
    QCOMPARE(req2.mid(16, 8).toHex(), QByteArray("0000000000009140")); // 1088
    QCOMPARE(req2.mid(24, 8).toHex(), QByteArray("0000000000000040")); // criterion 2
    QCOMPARE(req2.mid(0, 8).toHex(), QByteArray("48e17a14ae47f33f"));  // density rewritten
    QCOMPARE(req2.mid(48), QByteArray(120, '\xAB'));                   // left as it was
    // The third call still receives the identification, with its zero byte, on the reused buffer.
    QCOMPARE(script.identification(2), QByteArray("ABCD\0", 5));
}

// When the library fills the 5000-byte answer buffer with no zero byte, Answer is the whole 5000
// bytes and every line in it parses.
void TestSelection::answerWithoutZeroByte() {
    ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
    QByteArray full;
    // 20-byte lines reach exactly 5000 bytes after 250 appends.
    while (full.size() < 5000)
        full += "A1234,x,1,2,3,4,y,5\r";
    QCOMPARE(full.size(), 5000);
    // terminate=false makes the script write no zero byte after the answer.
    script.push("00", full, /*terminate=*/false);
    SelectionLibrary lib("ABCD", QStringLiteral(ZRVSCRIPT_DIR));
    const SelectResult r = lib.Select(25000, 1700, 0);
    QCOMPARE(r.Answer.size(), 5000);
    QCOMPARE(ParseCandidates(r.Answer).size(), size_t(250));
}

// An error code of "-1" makes Select throw SelectionError naming the bytes "2D 31". Unwinding
// through the binding must still unload the library.
void TestSelection::invalidErrorCodeIsClearAndReleases() {
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        script.push("-1", kLine + "\r");
        try {
            SelectionLibrary lib("ABCD", QStringLiteral(ZRVSCRIPT_DIR));
            // isResident reports whether the given library file is currently loaded in this
            // process.
            QVERIFY(isResident(scriptLibraryPath()));
            script.release(); // from here only the binding holds the library
            lib.Select(25000, 1700, 0);
            QFAIL("an invalid error code was accepted");
        } catch (const SelectionError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("2D 31")), e.what());
        }
    }
    // Once script and binding are both out of scope, the library must be unloaded even though
    // Select threw.
    QVERIFY(!isResident(scriptLibraryPath()));
}

void TestSelection::releasedAfterUse() {
    // This relies on every earlier test having released the scripted library.
    QVERIFY(!isResident(scriptLibraryPath()));
    {
        SelectionLibrary lib("ABCD", QStringLiteral(ZRVSCRIPT_DIR));
        QVERIFY(isResident(scriptLibraryPath()));
        // loadedFrom gives the full file path, the folder joined with "libzrvdll.so".
        QCOMPARE(lib.loadedFrom(), scriptLibraryPath());
    }
    QVERIFY(!isResident(scriptLibraryPath()));
}

void TestSelection::missingLibrary() {
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    try {
        // A folder without libzrvdll.so fails in the constructor, before any Select, with a
        // message naming the file.
        SelectionLibrary lib("ABCD", empty.path());
        QFAIL("opened a library that is not there");
    } catch (const SelectionError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QString::fromUtf8("Не найден файл \"libzrvdll.so\"!"));
    }
}

void TestSelection::libraryWithoutExport() {
    const QString path =
        QDir(QStringLiteral(ZRVNOEXPORT_DIR)).absoluteFilePath(QStringLiteral("libzrvdll.so"));
    // The file really exists here, so the failure below comes from the missing export and not from
    // a missing file.
    QVERIFY(QFile::exists(path));
    try {
        SelectionLibrary lib("ABCD", QStringLiteral(ZRVNOEXPORT_DIR));
        QFAIL("accepted a library without the export");
    } catch (const SelectionError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QString::fromUtf8("Ошибка вызова процедуры подбора!"));
    }
    // A failed constructor still unloads the library it had opened.
    QVERIFY(!isResident(path));
}

void TestSelection::realStandIn() {
    const QString bin = QStringLiteral(VDY_BIN_DIR);
    if (!QFile::exists(bin + QStringLiteral("/libzrvdll.so")))
        QSKIP("the stand-in selection library is not built");
    // The identification code comes from the installed settings file, as in the program.
    const QByteArray id = platform::systemSetting(QStringLiteral("Selection"),
                                                  QStringLiteral("IdentificationCode"), bin)
                              .value_or(QString())
                              .toLatin1();
    // value_or(QString()) turns a missing setting into an empty id, which is then skipped.
    if (id.isEmpty())
        QSKIP("vdy.ini with the identification code is not installed");
    SelectionLibrary lib(id, bin);
    const SelectResult r = lib.Select(25000, 1700, 0);
    // On failure the message shows the library's text for the code.
    QVERIFY2(r.ErrorCode == 0, qPrintable(SelectErrorTexts(r.ErrorCode)));
    const auto cs = ParseCandidates(r.Answer);
    QVERIFY(!cs.empty());
    for (const FanCandidate& c : cs) {
        // Every candidate needs a wheel type and positive power, rate and efficiency, with
        // efficiency below 100.
        QVERIFY2(!c.WheelType.isEmpty() && c.Power > 0 && c.Rate > 0 && c.Efficiency > 0,
                 qPrintable(dump({c})));
        QVERIFY(c.Efficiency < 100);
    }
}

namespace {

const QString kHost = QStringLiteral(VDY_BIN_DIR "/vdy-zrvhost");

// The bridge is configured only with nativeHost set to program. Passing a path that does not exist
// is how hostedRefusals reaches the missing-host message.
std::unique_ptr<platform::WineBridge> nativeHost(const QString& program = kHost) {
    platform::BridgeSettings settings;
    settings.nativeHost = program;
    auto host = std::make_unique<platform::WineBridge>();
    host->configure(settings);
    return host;
}

} // namespace

// The stand-in in its host process answers as the same library in ours, call after call on
// the same buffers.
void TestSelection::hostedAsInProcess() {
    const QString bin = QStringLiteral(VDY_BIN_DIR);
    if (!QFile::exists(bin + QStringLiteral("/libzrvdll.so")) || !QFile::exists(kHost))
        QSKIP("the stand-in selection library or vdy-zrvhost is not built");
    const auto host = nativeHost();
    // The same library folder is opened twice: through the host, given as the third argument, and
    // directly in this process.
    SelectionLibrary hosted("ABCD", bin, host.get());
    SelectionLibrary inProcess("ABCD", bin);
    QVERIFY(hosted.bridged() && hosted.isolated() && !inProcess.bridged());
    QCOMPARE(hosted.loadedFrom(), bin + QStringLiteral("/libzrvdll.so"));
    // Each of the four points is run under criteria 0, 1 and 2, giving 12 calls per binding on the
    // same buffers.
    const double points[][2] = {{25000, 1700}, {8000, 600}, {999999, 999999}, {12000.5, 800}};
    for (const auto& p : points) {
        for (int criterion = 0; criterion < 3; ++criterion) {
            const SelectResult a = hosted.Select(p[0], p[1], criterion);
            const SelectResult b = inProcess.Select(p[0], p[1], criterion);
            QCOMPARE(a.ErrorCode, b.ErrorCode);
            // The answers must match byte for byte, not only after parsing.
            QCOMPARE(a.Answer, b.Answer);
        }
    }
}

// A call that crashes ends the host only: LibraryFailed, and the next call starts a fresh host
// that answers as before.
void TestSelection::hostedCallCrashes() {
    if (!QFile::exists(kHost))
        QSKIP("vdy-zrvhost is not built");
    const auto host = nativeHost();
    // This library folder's library crashes on the second call's input while answering the others
    // normally.
    SelectionLibrary lib("ABCD", QStringLiteral(ZRVSTALL_DIR), host.get());
    const SelectResult before = lib.Select(5000, 500, 0);
    QCOMPARE(before.ErrorCode, 0);
    // The first Select has started a host, so it has a pid.
    const qint64 firstHost = host->pid();
    QVERIFY(firstHost > 0);
    // The crash surfaces as LibraryFailed, not SelectionError, and the host process is gone
    // afterwards.
    QVERIFY_THROWS_EXCEPTION(LibraryFailed, lib.Select(6666, 500, 0));
    QVERIFY(!host->running());
    // The binding survives the crash, and this call starts a new host with a different pid that
    // gives the same answer as before.
    const SelectResult after = lib.Select(5000, 500, 0);
    QCOMPARE(after.ErrorCode, 0);
    QCOMPARE(after.Answer, before.Answer);
    QVERIFY(host->running() && host->pid() != firstHost);
}

// An empty folder stands for a fresh empty temporary directory. The hosted binding must refuse
// with the same messages as in-process, and a missing host is named by its file name.
void TestSelection::hostedRefusals_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("no library") << kHost << QString() << "Не найден файл \"libzrvdll.so\"!";
    QTest::newRow("no export") << kHost << QStringLiteral(ZRVNOEXPORT_DIR)
                               << "Ошибка вызова процедуры подбора!";
    QTest::newRow("no host") << QStringLiteral("/nonexistent/vdy-zrvhost")
                             << QStringLiteral(VDY_BIN_DIR) << "Не найден файл \"vdy-zrvhost\"!";
}

void TestSelection::hostedRefusals() {
    QFETCH(QString, program);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    // All rows are skipped when the host is not built, including the row that points at a
    // nonexistent host.
    if (!QFile::exists(kHost))
        QSKIP("vdy-zrvhost is not built");
    QTemporaryDir empty;
    const auto host = nativeHost(program);
    try {
        // The refusal has to come from the constructor; no Select is made.
        SelectionLibrary lib("ABCD", folder.isEmpty() ? empty.path() : folder, host.get());
        QFAIL("opened a library it should have refused");
    } catch (const SelectionError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSelection)
#include "tst_selection.moc"
