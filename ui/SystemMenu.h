#pragma once
// A window without a caption has no system menu of its own; the main window
// offers the same menu on a right-click and on Alt+Space.

#include <QString>

class QAction;
class QMenu;

namespace quarn {

// Text of the about item, with its mnemonic.
extern const char* const IDS_ABOUTBOX;

struct SSystemMenu {
    QAction* minimize = nullptr;
    QAction* close = nullptr;
    QAction* about = nullptr; // none when the about text is empty
};

// Fills `menu` with Minimise and Close and, when `aboutText` is not empty, a
// separator and the about item.
SSystemMenu BuildSystemMenu(QMenu& menu, const QString& aboutText);

} // namespace quarn
