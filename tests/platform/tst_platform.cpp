// Platform services: the single-instance lock and its activation message, the per-user
// database location, the restart script's removal.
#include "platform/restart.h"
#include "platform/settings.h"
#include "platform/singleinstance.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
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

    void lockIsFreedWithItsOwner() {
        QTemporaryDir dir;
        {
            platform::SingleInstance first("VDY", dir.path());
            QVERIFY(first.acquire());
        }
        platform::SingleInstance again("VDY", dir.path());
        QVERIFY(again.acquire());
    }

    void otherNamesDoNotCollide() {
        QTemporaryDir dir;
        platform::SingleInstance a("VDY", dir.path());
        platform::SingleInstance b("OTHER", dir.path());
        QVERIFY(a.acquire());
        QVERIFY(b.acquire());
    }

    void noRunningInstanceToNotify() {
        QTemporaryDir dir;
        platform::SingleInstance lone("VDY", dir.path());
        QVERIFY(!lone.notifyRunning(200));
    }

    void databaseLocationRoundTrip() {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
        const QString file = s.fileName();
        s.clear();
        s.sync();
        QFile::remove(file);
        auto first = platform::readDatabaseLocation();
        QVERIFY(!first.present);
        QVERIFY(QFile::exists(file)); // the container is left behind
        platform::writeDatabaseLocation(QStringLiteral("/данные/каталог.mdb"));
        auto back = platform::readDatabaseLocation();
        QVERIFY(back.present);
        QCOMPARE(back.value.toString(), QStringLiteral("/данные/каталог.mdb"));
        platform::writeDatabaseLocation(QString());
        back = platform::readDatabaseLocation();
        QVERIFY(back.present);
        QCOMPARE(back.value.typeId(), QMetaType::QString);
        QCOMPARE(back.value.toString(), QString());
    }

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
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
