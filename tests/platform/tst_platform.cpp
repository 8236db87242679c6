// Platform services: the single-instance lock and its activation message, the per-user
// database location, the restart script: its removal, its texts and the quoting of its paths.
#include "platform/restart.h"
#include "platform/settings.h"
#include "platform/singleinstance.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    // The signal is counted only from the point the spy is attached, after the first instance
    // holds the lock, so the single count must come from the refused second instance; QTRY_COMPARE
    // keeps the event loop running until the message arrives, since it does not come within the
    // notifying call.
    void secondInstanceIsRefusedAndActivatesFirst() {
        QTemporaryDir dir;
        platform::SingleInstance first("VDY", dir.path());
        QVERIFY(first.acquire());
        QSignalSpy spy(&first, &platform::SingleInstance::activateRequested);
        platform::SingleInstance second("VDY", dir.path());
        QVERIFY(!second.acquire());
        QVERIFY(second.notifyRunning());
        QTRY_COMPARE(spy.count(), 1);
    }

    // The inner block destroys the first owner before the second tries, so the later acquire
    // succeeds only if destroying an owner releases its lock.
    void lockIsFreedWithItsOwner() {
        QTemporaryDir dir;
        {
            platform::SingleInstance first("VDY", dir.path());
            QVERIFY(first.acquire());
        }
        platform::SingleInstance again("VDY", dir.path());
        QVERIFY(again.acquire());
    }

    // Both instances share one folder, so only the name keeps their locks apart.
    void otherNamesDoNotCollide() {
        QTemporaryDir dir;
        platform::SingleInstance a("VDY", dir.path());
        platform::SingleInstance b("OTHER", dir.path());
        QVERIFY(a.acquire());
        QVERIFY(b.acquire());
    }

    // With no holder, notifyRunning must give up and report false; the argument bounds how long it
    // keeps trying.
    void noRunningInstanceToNotify() {
        QTemporaryDir dir;
        platform::SingleInstance lone("VDY", dir.path());
        QVERIFY(!lone.notifyRunning(200));
    }

    // Clearing, syncing and deleting the native user-scope file for these organization and
    // application names makes the first read find no entry, provided the platform functions use
    // the same store.
    void databaseLocationRoundTrip() {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
        const QString file = s.fileName();
        s.clear();
        s.sync();
        QFile::remove(file);
        auto first = platform::readDatabaseLocation();
        QVERIFY(!first.present);
        QVERIFY(QFile::exists(file)); // the container is left behind
        // A Cyrillic path checks that non-ASCII text comes back unchanged.
        platform::writeDatabaseLocation(QStringLiteral("/данные/каталог.mdb"));
        auto back = platform::readDatabaseLocation();
        QVERIFY(back.present);
        QCOMPARE(back.value.toString(), QStringLiteral("/данные/каталог.mdb"));
        // An empty string written is still read back as present and as a QString, so "set to
        // empty" stays distinct from "never set".
        platform::writeDatabaseLocation(QString());
        back = platform::readDatabaseLocation();
        QVERIFY(back.present);
        QCOMPARE(back.value.typeId(), QMetaType::QString);
        QCOMPARE(back.value.toString(), QString());
    }

    // Row one writes the section and key in small letters, with '&' and '#' in the value, and
    // expects the whole value back. Row four's empty program bytes give a file with no sections at
    // all.
    void userSettingsComeFirst_data() {
        QTest::addColumn<QByteArray>("user"); // the user's file; null: none
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QString>("expected"); // null: no value
        const QByteArray shipped = "[Database]\nPassword=shipped\n";
        QTest::newRow("user's value")
            << QByteArray("[database]\npassword=site&1#\n") << shipped << "site&1#";
        QTest::newRow("user's file without it")
            << QByteArray("[Selection]\nIdentificationCode=7\n") << shipped << "shipped";
        // A default QByteArray is null, unlike QByteArray(""), and only a null one keeps the
        // user's file from being written.
        QTest::newRow("no user's file") << QByteArray() << shipped << "shipped";
        QTest::newRow("in neither")
            << QByteArray("[Other]\nPassword=x\n") << QByteArray("") << QString();
    }
    void userSettingsComeFirst() {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, program);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        // The user's file is a real path under the generic config location, so it is deleted
        // before the row and again right after the lookup, and each row starts without it.
        const QString userFile = platform::userSystemSettingsPath();
        QVERIFY(userFile.startsWith(
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
        QFile::remove(userFile);
        auto write = [](const QString& path, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        if (!user.isNull())
            QVERIFY(write(userFile, user));
        QVERIFY(write(folder.filePath("vdy.ini"), program));
        // The lookup takes the user's file when it holds the key and otherwise the program
        // folder's vdy.ini, so "shipped" shows the fallback.
        const auto value = platform::systemSetting("Database", "Password", folder.path());
        QFile::remove(userFile);
        QCOMPARE(value.has_value(), !expected.isNull());
        if (value)
            QCOMPARE(*value, expected);
        // Missing in both: the message sends the user to either file.
        const QString message =
            platform::missingSettingMessage("Database", "Password", folder.path());
        QVERIFY(message.contains(QDir::toNativeSeparators(userFile)));
        QVERIFY(message.contains(QDir::toNativeSeparators(folder.filePath("vdy.ini"))));
        QVERIFY(message.contains("[Database] Password"));
    }

    // An empty file with the script's name is enough for removal to act on.
    void restartScriptIsRemoved() {
        QTemporaryDir dir;
        const QString path = dir.filePath(platform::restartScriptName());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        platform::removeLeftoverRestartScript(dir.path());
        QVERIFY(!QFile::exists(path));
        platform::removeLeftoverRestartScript(dir.path()); // absent: nothing happens
    }
    // An installed program's folder belongs to the system: the script goes to the user's
    // runtime folder, and the next start finds and removes it there.
    void restartScriptOfAReadOnlyProgramFolder() {
        // The folder is made read-only for its owner; if it stays writable the user bypasses
        // permissions, and if this platform keeps the script beside the program regardless, the
        // case has nothing to check.
        QTemporaryDir dir;
        const QString program = dir.filePath("vdy");
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        if (QFileInfo(dir.path()).isWritable())
            QSKIP("file permissions do not bind this user (root); run as a normal user");
        if (platform::restartScriptFolder(dir.path()) == dir.path())
            QSKIP("this system keeps the restart script in the program's folder");
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QCOMPARE(platform::restartScriptFolder(dir.path()), runtime);
        QVERIFY(platform::writeRestartScript(program, 1));
        const QString script = QDir(runtime).filePath(platform::restartScriptName());
        QVERIFY(QFile::exists(script));
        // Removal is given the program folder yet must find the script in the runtime folder.
        platform::removeLeftoverRestartScript(dir.path());
        QVERIFY(!QFile::exists(script));
        // Write permission is given back so QTemporaryDir can delete the folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // What the shell reads back from a quoted text is the text itself.
    void shellQuoteRoundTrip_data() {
        // Rows cover quotes, command and variable substitutions, shell operators, backslashes with
        // a line break, non-ASCII letters and the empty text.
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "/opt/vdy/vdy";
        QTest::newRow("blanks") << "/opt/my programs/vdy";
        QTest::newRow("quotes") << "a'b \"c\" ''";
        QTest::newRow("substitutions") << "$(touch x) `touch y` $HOME ${PATH}";
        QTest::newRow("operators") << "; & | < > * ? [a] ~ # !";
        QTest::newRow("backslashes and lines") << "a\\b\nc\\";
        QTest::newRow("cyrillic") << "/home/пользователь/Программы/vdy";
        QTest::newRow("empty") << "";
    }
    void shellQuoteRoundTrip() {
        QFETCH(QString, text);
        QTemporaryDir dir;
        QProcess sh;
        sh.setWorkingDirectory(dir.path());
        // printf '%s' adds no newline, so standard output is exactly the argument the shell
        // parsed, trailing backslash and empty text included.
        sh.start("/bin/sh", {"-c", QString::fromUtf8("printf '%s' " + platform::shellQuote(text))});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), text);
        // An empty working folder shows that neither `touch` inside the quoted text ran.
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // The script copies the program to a fixed temporary name in its own folder, deletes the
    // original until it is gone, renames the copy back to the original name and starts it.
    // Commands end in CR LF with a blank line between them.
    void windowsScriptText() {
        const QString p = "C:\\Программы\\VDY v1.0\\vdy.exe";
        const QByteArray pOem = "C:\\\x8F\xE0\xAE\xA3\xE0\xA0\xAC\xAC\xEB\\VDY v1.0\\vdy.exe";
        // The folder keeps its trailing backslash so the temporary name is appended directly.
        const QByteArray dOem = "C:\\\x8F\xE0\xAE\xA3\xE0\xA0\xAC\xAC\xEB\\VDY v1.0\\";
        const QByteArray expected = "copy \"" + pOem + "\" \"" + dOem +
                                    "$$Lark7260.tmp\"\r\n"
                                    "\r\n"
                                    ":try\r\n"
                                    "\r\n"
                                    "del \"" +
                                    pOem +
                                    "\"\r\n"
                                    "\r\n"
                                    "if exist \"" +
                                    pOem +
                                    "\" goto try\r\n"
                                    "\r\n"
                                    "ren \"" +
                                    dOem +
                                    "$$Lark7260.tmp\" \"vdy.exe\"\r\n"
                                    "\r\n"
                                    "\"" +
                                    pOem + "\"\r\n";
        QCOMPARE(platform::windowsRestartScript(p), expected);
    }

    // Each character maps to one byte; "«€»" has no mapping, so its three characters become three
    // '?'.
    void pathToOem_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("oem");
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("ascii") << "C:\\a b$~.mdb" << QByteArray("C:\\a b$~.mdb");
        QTest::newRow("capitals") << "АБЯ" << QByteArray("\x80\x81\x9F");
        QTest::newRow("small") << "апрся" << QByteArray("\xA0\xAF\xE0\xE1\xEF");
        QTest::newRow("yo and numero") << "Ёё№" << QByteArray("\xF0\xF1\xFC");
        QTest::newRow("ukrainian, belarusian")
            << "ЄєЇїЎў" << QByteArray("\xF2\xF3\xF4\xF5\xF6\xF7");
        QTest::newRow("no such letter") << "«€»" << QByteArray("???");
    }
    void pathToOem() {
        QFETCH(QString, text);
        QFETCH(QByteArray, oem);
        const QByteArray got = platform::PathToOem(text);
        QCOMPARE(got, oem);
        // Every row has only characters held in single UTF-16 units, so one byte per character
        // makes the two sizes equal.
        QCOMPARE(got.size(), text.size());
    }
};

// The GUI-less main gives a core event loop, which QTRY_COMPARE and the local socket-free QProcess
// case need, without any widgets.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
