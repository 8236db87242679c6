// Window services behind seams: every box and dialog is raised and given the focus once it is
// on the screen; the open dialog is Qt's own and stays above the splash.
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

class TestPlatformUi : public QObject {
    Q_OBJECT

private slots:
    void dialogsComeToTheFront_data() {
        QTest::addColumn<std::function<QDialog*()>>("make");
        // Dialogs that already have children of their own when they are prepared.
        QTest::newRow("message box") << std::function<QDialog*()>(
            [] { return new QMessageBox(QMessageBox::Critical, "VDY", "text", QMessageBox::Ok); });
        QTest::newRow("file dialog") << std::function<QDialog*()>([] {
            auto* d = new QFileDialog(nullptr, "caption");
            d->setOption(QFileDialog::DontUseNativeDialog);
            return d;
        });
        QTest::newRow("plain dialog") << std::function<QDialog*()>([] { return new QDialog; });
    }
    void dialogsComeToTheFront() {
        QFETCH(std::function<QDialog*()>, make);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));

        std::unique_ptr<QDialog> dialog(make());
        ui::prepareModal(dialog.get());
        ui::prepareModal(dialog.get()); // again: still one filter
        dialog->show();
        // A window manager may map the new window and leave the focus where it was.
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), dialog.get());
    }

    // The real open dialog, as the seam shows it when no handler answers it.
    void openDialogIsQtsOwn_data() {
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen, while the splash is up") << true << true;
        QTest::newRow("cancelled, no splash") << false << false;
    }
    void openDialogIsQtsOwn() {
        QFETCH(bool, onTop);
        QFETCH(bool, accept);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("база.mdb"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        ui::setModalsOnTop(onTop);
        ui::FileDialogRequest request;
        request.caption = QStringLiteral("Открыть");
        request.directory = dir.path();
        request.filter = QStringLiteral("Файлы (*.mdb)");
        request.objectName = QStringLiteral("OpenDialog");
        bool seen = false, native = true, stays = false, existing = false;
        QString name;
        int ticks = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible())
                return;
            if (!seen) {
                seen = true;
                name = d->objectName();
                native = !d->testOption(QFileDialog::DontUseNativeDialog);
                stays = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                existing = d->fileMode() == QFileDialog::ExistingFile &&
                           d->acceptMode() == QFileDialog::AcceptOpen;
            }
            // The dialog takes a choice once it has looked at its folder: tried until it does.
            // A name edit with the focus would keep what the user types there.
            if (accept && ++ticks < 100) {
                if (QWidget* focus = d->focusWidget())
                    focus->clearFocus();
                d->selectFile(file);
                QMetaObject::invokeMethod(d, "accept");
            } else {
                d->reject();
            }
        });
        poll.start(20);
        const std::optional<QString> picked = ui::getOpenFileName(request);
        ui::setModalsOnTop(false);
        QVERIFY(seen);
        QCOMPARE(name, QStringLiteral("OpenDialog"));
        QVERIFY(!native);
        QCOMPARE(stays, onTop);
        QVERIFY(existing);
        QCOMPARE(picked.value_or(QStringLiteral("(none)")),
                 accept ? file : QStringLiteral("(none)"));
    }

    // A handler answers either kind of dialog and learns which one it answers.
    void handlerAnswersBothKinds() {
        QList<ui::FileDialogKind> kinds;
        ui::setFileDialogHandler([&](const ui::FileDialogRequest& r) -> std::optional<QString> {
            kinds << r.kind;
            return r.fileName;
        });
        ui::FileDialogRequest request;
        request.fileName = QStringLiteral("a.xls");
        QCOMPARE(ui::getOpenFileName(request), std::optional<QString>("a.xls"));
        QCOMPARE(ui::getSaveFileName(request), std::optional<QString>("a.xls"));
        ui::setFileDialogHandler({});
        QCOMPARE(kinds,
                 (QList<ui::FileDialogKind>{ui::FileDialogKind::Open, ui::FileDialogKind::Save}));
    }
};

QTEST_MAIN(TestPlatformUi)
#include "tst_platformui.moc"
