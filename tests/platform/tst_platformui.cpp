// Window services behind seams: every box and dialog is raised and given the focus once it is
// on the screen.
#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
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
};

QTEST_MAIN(TestPlatformUi)
#include "tst_platformui.moc"
