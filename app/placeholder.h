#pragma once
// Stand-in for the main window until the real one exists: an empty window named fmMain
// whose creation empties the result table, as the real one's does.
#include <QMainWindow>

namespace app {

class TfmMainPlaceholder : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmMainPlaceholder(QWidget* parent = nullptr);
};

} // namespace app
