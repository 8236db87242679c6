#pragma once
// PodborAnalog (class TPodborAnalog): the modal analog lookup window. Its handlers route to
// AnalogLookup and show a failure in the application's error box; the window stays open.
#include "analog/analoglookup.h"
#include "charts/chartimage.h"

#include <QDialog>
#include <functional>

class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;

namespace analog {

class TPodborAnalog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Подбор аналогов для других производителей 09.05";
    // Creation runs FormCreate; a failure in it is reported and the window opens anyway.
    explicit TPodborAnalog(db::TDM& dm, QWidget* parent = nullptr);

    const AnalogLookup& lookup() const { return m_lookup; }

    // The handlers, as the controls call them.
    void FormCreate();
    void rgAnalogClick(int index);
    void cmbShortNameChange();
    void cmbFullNameClick(int index);
    void lbZEVClick(int index);
    void btnAddClick();
    // The choices a user makes to reach a competitor fan and one of its linked fans.
    void chooseCompetitor(const QString& name, const QString& fan = {});

    // The chart area as the window shows it.
    QImage grabChartArea();

private:
    void build();
    void sync();
    // Runs a step; a failure goes to the error box, then the controls show what stays.
    void route(const std::function<void()>& step);

    AnalogLookup m_lookup;
    bool m_syncing = false;

    QFrame* pAnalog;
    QLabel* lblAnalogName1;
    QLabel* lblAnalogName2;
    QGroupBox* rgAnalog;
    QButtonGroup* rgAnalogItems;
    QScrollArea* rgAnalogScroll; // holds the firms when more than fit the group's height
    QLabel* lblFirm;
    QComboBox* cmbShortName;
    QLabel* lblShortName;
    QComboBox* cmbFullName;
    QLabel* lblFullName;
    QFrame* pZEV;
    QLabel* lblZEV;
    QListWidget* lbZEV;
    QPushButton* btnAdd;
    charts::TChartImage* imgGrag;
    charts::TChartImage* imgZEV;
    charts::TChartImage* imgAnalog;
    charts::TChartImage* Image1;
};

// The program-wide reference while the window is shown; nullptr otherwise.
TPodborAnalog* PodborAnalog();

// How the window is shown modally: exec() by default. Tests install a handler that works the
// window and returns; an empty handler restores exec().
using ModalHandler = std::function<void(TPodborAnalog&)>;
ModalHandler setModalHandler(ModalHandler handler);

// The main window's "Подбор аналогов": creates the window, shows it modally, destroys it.
void showPodborAnalog(db::TDM& dm, QWidget* parent = nullptr);

} // namespace analog
