#pragma once
// The about box: the application icon, the program's name and version, and an
// OK button. Sizes are those of its dialog template, in dialog units.

#include <QDialog>

namespace quarn {

class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace quarn
