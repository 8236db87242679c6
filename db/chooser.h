#pragma once
// The database chooser: the dialog in which the user names another catalogue file, the
// storing of the choice, and the restart that makes it take effect.
#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QAction;

namespace db {

class TDM;

// The dialog OpenDataBase. Results: 1 accepted (OK), 3 "Отмена", 2 closed otherwise.
class TOpenDataBase : public QDialog {
    Q_OBJECT
public:
    enum Result { Accepted = 1, Closed = 2, Cancelled = 3 };

    // dm: whose DataBaseFile is shown and replaced (default: the program-wide DM).
    explicit TOpenDataBase(TDM* dm = nullptr, QWidget* parent = nullptr);

    QLabel* JvLabel1;
    QLineEdit* DataBaseName;
    QAction* DataBaseNameBrowse; // the browse button inside DataBaseName
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

    void FormCreate();
    void BTN_OKClick();
    void BTN_CloseClick();
    // The browse button: the file-open dialog (ui::getOpenFileName); a picked file replaces
    // the text.
    void browse();

    // Any close other than the two buttons (the title bar's button, the system menu).
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TDM* m_dm;
};

// True when the file's own name ends in exactly "mdb" after its last point (folders do
// not count; a name without a point has no extension).
bool hasAccessExtension(const QString& fileName);

// How the chooser's dialog is run: default exec(), modally. Tests install a handler that
// answers the dialog and returns its result. Returns the one installed before.
using ChooserRunner = std::function<int(TOpenDataBase&)>;
ChooserRunner setChooserRunner(ChooserRunner runner);

// Writes and starts the restart script for the program file that waits for the process
// pid (default: this program and this process). Shows "Ошибка файловой системы!" and
// returns false when the file cannot be created; true once it is written and started.
// Throws DbError when writing into the created file fails.
bool RunRestartScript(const QString& programPath = {}, qint64 pid = 0);

struct ChooserContext {
    TDM* dm = nullptr;                // default: the program-wide DM
    std::function<void()> hideSplash; // the splash goes before the dialog shows
    QString programPath;              // for the restart; default: this program
    qint64 pid = 0;                   // for the restart; default: this process
};

// Hides the splash, shows the dialog modally; "Отмена" ends the run without a restart;
// an accepted choice or another close restarts. True when the run is to end.
bool ChooseDataBase(const ChooserContext& context = {});

} // namespace db
