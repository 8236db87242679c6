#pragma once
// The "Проект" window: the positions of one project in a table, edited in place (tag,
// quantity, execution, note), removed and reordered with undo and redo, kept in a project
// file. Modeless, beside the main window; the main window's grid adds positions to it.
// The handlers only route: the project and its file are project/project.h.
#include "export/offerexport.h"
#include "project/project.h"

#include <QUndoStack>
#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QTableWidget;

namespace db {
class TDM;
}

namespace project {

class TfmProject : public QWidget {
    Q_OBJECT
public:
    explicit TfmProject(db::TDM& dm, QWidget* parent = nullptr);
    ~TfmProject() override;

    const Project& project() const { return m_project; }
    const QString& fileName() const { return m_path; }
    QUndoStack& undoStack() { return m_undo; }
    QTableWidget* table() const { return tblPositions; }
    bool isModified() const { return !m_undo.isClean(); }

    // A double click on a position hands it here (the main window takes its duty point).
    void setRecall(std::function<void(const Position&)> recall) { m_recall = std::move(recall); }
    // Where "Заменить вентилятор" finds the main window's current choice; none: no row. What
    // it throws is said in a box.
    void setCurrentChoice(std::function<std::optional<Position>()> choice) {
        m_choice = std::move(choice);
    }

    // Appends a position (undoable) and selects it; gives it a tag when it has none.
    void addPosition(Position p);
    // Opens a project file, asking first about unsaved changes. False when nothing was opened.
    bool openFile(const QString& path);
    // Saves to the file name it has, else asks for one. False when nothing was saved.
    bool save();
    bool saveAs();

    // The commands of the toolbar (tests may call them too).
    void newProject();
    void openProject();
    void removeSelected();
    void moveSelected(int by);
    void replaceSelectedFan();
    // A schedule (CSV, or a workbook read through the office) selected line by line with the
    // project's criterion and deviation and appended (undoable); a progress dialog with a cancel
    // for long ones, the lines left out said in a box.
    void importSchedule();
    void importScheduleFile(const QString& path);
    // Stops a running import after the current line, as the progress dialog's button does.
    void cancelImport() { m_cancelImport = true; }
    // The table and a datasheet for each position with a fan, in one PDF.
    void saveSheets();
    // One offer workbook with a line per position that has a fan, as vdy-cli writes it.
    void saveOffer();
    // The table of positions as CSV or JSON, by the name's extension.
    void exportTable();

    // How the office is run for the offer and for reading workbooks (tests give a private
    // profile and no window); by default as the main window's offer runs it.
    void setOfficeOptions(offer::OfficeOptions options) { m_office = std::move(options); }

    // The last project file of this user, empty when none.
    static QString lastProjectFile();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class ProjectCommand;
    void build();
    void apply(const Project& after, const QString& text, int selectRow);
    void setContent(const Project& p, int selectRow);
    void fill();
    void updateTitle();
    void itemEdited(int row, int column);
    bool askToKeepChanges();
    bool saveTo(const QString& path);
    void noteCatalogue(const Project& opened);
    int selectedRow() const;
    // The project file's name without folder and extension, "Проект" before it has one.
    QString documentBaseName() const;

    db::TDM& m_dm;
    Project m_project;
    QString m_path;
    QUndoStack m_undo;
    bool m_filling = false;
    bool m_cancelImport = false;
    offer::OfficeOptions m_office;
    std::function<void(const Position&)> m_recall;
    std::function<std::optional<Position>()> m_choice;

    QTableWidget* tblPositions = nullptr;
    QLabel* lblTotal = nullptr;
};

} // namespace project
