/*
 * Builds the fixed-size database chooser dialog with its drawn icons, and runs it from
 * ChooseDataBase, which then decides whether the program restarts. The dialog shows the data
 * module's database file in an editable field. OK checks the extension, stores the path in the
 * data module and the settings, and ends with Accepted; "Отмена" ends with Cancelled, and any
 * other close with Closed. The dialog is run by a replaceable runner kept in a function-local
 * static, so tests can answer it instead of exec(). Any result except Cancelled then writes and
 * starts a restart script that waits for the given process.
 */
#include "db/chooser.h"

#include "db/dm.h"
#include "platform/paths.h"
#include "platform/restart.h"
#include "platform/settings.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/fonts.h"
#include "platform/ui/messagebox.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

namespace db {

namespace {

// Built on first use and shared by setChooserRunner and ChooseDataBase. While it holds an empty
// std::function, the dialog is run with exec().
ChooserRunner& runnerSlot() {
    static ChooserRunner runner;
    return runner;
}

// The small pictures of the buttons and of the browse button, drawn here.
QPixmap checkPicture() {
    // Each picture is a transparent 16×16 pixmap. The tick runs from (2.5, 8.5) down to (6.5,
    // 12.5), then up to (13.5, 3.5).
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 128, 0), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(2.5, 8.5);
    tick.lineTo(6.5, 12.5);
    tick.lineTo(13.5, 3.5);
    p.drawPath(tick);
    return pm;
}

QPixmap crossPicture() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 0, 0), 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    return pm;
}

QPixmap folderPicture() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(128, 96, 0));
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(1, 5, 13, 8);
    p.drawRect(1, 3, 5, 2);
    return pm;
}

} // namespace

// Only the text after the last point of the file's own name is compared, and case-sensitively:
// "base.mdb" and "a.b.mdb" pass, while "base.MDB", "mdb" and "base.mdb.bak" fail.
bool hasAccessExtension(const QString& fileName) {
    const QString own = platform::ownFileName(fileName);
    const qsizetype dot = own.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && own.mid(dot + 1) == QLatin1String("mdb");
}

// The old runner is moved out before the new one is stored, so a test can reinstall the returned
// runner afterwards. Passing an empty runner restores exec().
ChooserRunner setChooserRunner(ChooserRunner runner) {
    ChooserRunner previous = std::move(runnerSlot());
    runnerSlot() = std::move(runner);
    return previous;
}

TOpenDataBase::TOpenDataBase(TDM* dm, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_dm(dm ? dm : DM) {
    setObjectName(QStringLiteral("OpenDataBase"));
    setWindowTitle(QStringLiteral("База данных"));
    setFont(ui::tahoma());
    setFixedSize(444, 98);

    JvLabel1 = new QLabel(QStringLiteral("Имя Файла базы данных"), this);
    JvLabel1->setObjectName(QStringLiteral("JvLabel1"));
    JvLabel1->move(10, 8);
    JvLabel1->adjustSize();

    DataBaseName = new QLineEdit(this);
    DataBaseName->setObjectName(QStringLiteral("DataBaseName"));
    DataBaseName->setGeometry(10, 30, 420, 21);
    DataBaseNameBrowse =
        DataBaseName->addAction(QIcon(folderPicture()), QLineEdit::TrailingPosition);
    DataBaseNameBrowse->setObjectName(QStringLiteral("DataBaseNameBrowse"));
    connect(DataBaseNameBrowse, &QAction::triggered, this, [this] { browse(); });

    // Neither button is the default one: Enter presses nothing.
    BitBtn1 = new QPushButton(QIcon(checkPicture()), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(210, 65, 90, 25);
    BitBtn1->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BTN_OKClick(); });

    BitBtn2 = new QPushButton(QIcon(crossPicture()), QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(330, 65, 90, 25);
    BitBtn2->setAutoDefault(false);
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BTN_CloseClick(); });

    // Centred on the screen: there is no main window yet when the chooser is shown.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

void TOpenDataBase::FormCreate() {
    // With no data module the field starts empty, and OK then refuses it for lacking the
    // extension.
    DataBaseName->setText(m_dm ? m_dm->DataBaseFile() : QString());
}

void TOpenDataBase::BTN_OKClick() {
    const QString name = DataBaseName->text();
    if (!hasAccessExtension(name)) {
        ui::showError(QStringLiteral("Ошибка! Выбран неверный файл Access!"), this);
        return;
    }
    // The data module takes the new name before the settings are written. If the settings write
    // throws, done() is not reached, but the data module already holds the new name.
    if (m_dm)
        m_dm->setDataBaseFile(name);
    // A failure to store the choice leaves the dialog open; the error is reported by the
    // application's handling of errors from event handlers.
    platform::writeDatabaseLocation(name);
    done(Accepted);
}

void TOpenDataBase::BTN_CloseClick() {
    done(Cancelled);
}

void TOpenDataBase::browse() {
    ui::FileDialogRequest request;
    request.parent = this;
    request.caption = QStringLiteral("Открыть");
    // The file dialog opens in the folder of whatever path is currently typed, whether or not that
    // file exists.
    request.directory = QFileInfo(DataBaseName->text()).absolutePath();
    request.filter = QStringLiteral("Файлы Microsoft Access (*.mdb)");
    request.objectName = QStringLiteral("DataBaseNameDialog");
    const std::optional<QString> picked = ui::getOpenFileName(request);
    // A file dialog that is cancelled, or that returns an empty name, leaves the typed text
    // unchanged.
    if (picked && !picked->isEmpty())
        DataBaseName->setText(*picked);
}

void TOpenDataBase::reject() {
    // QDialog routes Escape to reject(), but keyPressEvent below swallows Escape before that can
    // happen. Only the title bar's button and the system menu reach this, ending with Closed
    // rather than Cancelled.
    done(Closed);
}

void TOpenDataBase::keyPressEvent(QKeyEvent* event) {
    // Esc does not close the dialog, Enter presses no button.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepting the event marks it handled, so it does not travel on to QDialog or a parent,
        // and neither button is pressed.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

bool RunRestartScript(const QString& programPath, qint64 pid) {
    // An empty programPath means this executable, and a pid of zero or less means this process.
    const QString program =
        programPath.isEmpty() ? QCoreApplication::applicationFilePath() : programPath;
    const qint64 waitFor = pid > 0 ? pid : QCoreApplication::applicationPid();
    bool created = false;
    // Any std::exception from writing the script becomes a DbError with the same text. A false
    // result, meaning the file could not be created, is answered with the message box instead.
    try {
        created = platform::writeRestartScript(program, waitFor);
    } catch (const std::exception& e) {
        throw DbError(QString::fromUtf8(e.what()));
    }
    if (!created) {
        ui::showError(QStringLiteral("Ошибка файловой системы!"));
        return false;
    }
    // When the start fails the run still ends; nothing can restart it then.
    platform::startRestartScript(QFileInfo(program).absolutePath());
    return true;
}

bool ChooseDataBase(const ChooserContext& context) {
    if (context.hideSplash)
        context.hideSplash();
    int result = 0;
    {
        TOpenDataBase dialog(context.dm);
        ui::prepareModal(&dialog);
        const ChooserRunner& runner = runnerSlot();
        // The runner is held by reference to the static slot, so it must not be replaced while the
        // dialog runs.
        result = runner ? runner(dialog) : dialog.exec();
    }
    // Only Cancelled (3) ends the run without a restart. Accepted (1), Closed (2) and any other
    // value a runner returns, such as 0, go on to the restart.
    if (result == TOpenDataBase::Cancelled)
        return true;
    return RunRestartScript(context.programPath, context.pid);
}

} // namespace db
