/*
 * Adds the window commands to the caller's menu, which owns the returned actions; connecting them
 * is left to the caller.
 */
#include "ui/SystemMenu.h"

#include <QMenu>

namespace quarn {

const char* const IDS_ABOUTBOX = "关于 QuarnForVxUpdateOnly(&A)...";

SSystemMenu BuildSystemMenu(QMenu& menu, const QString& aboutText)
{
    SSystemMenu items;
    items.minimize = menu.addAction(QObject::tr("Mi&nimize"));
    // The text after the tab is only displayed as a shortcut.
    items.close = menu.addAction(QObject::tr("&Close\tAlt+F4"));
    if (!aboutText.isEmpty()) {
        menu.addSeparator();
        items.about = menu.addAction(aboutText);
    }
    return items;
}

} // namespace quarn
