#include "ui/AboutDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace quarn {

namespace {
// Dialog units of a template in a 9-point shell font: a horizontal unit is a
// quarter of the average character width (7 px), a vertical one an eighth of
// the character height (15 px).
int DluX(int units) { return (units * 7 + 2) / 4; }
int DluY(int units) { return (units * 15 + 4) / 8; }
QRect DluRect(int x, int y, int width, int height) { return QRect(DluX(x), DluY(y), DluX(width), DluY(height)); }
} // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setWindowTitle(QStringLiteral("关于 QuarnForVxUpdateOnly"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(DluX(170), DluY(62));
    QFont font = this->font();
    font.setPixelSize(12);
    setFont(font);

    auto* icon = new QLabel(this);
    const QRect iconRect = DluRect(14, 14, 21, 20);
    icon->setGeometry(iconRect);
    icon->setPixmap(windowIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* text = new QLabel(QStringLiteral("QuarnForVxUpdateOnly，版本 1.0"), this);
    text->setGeometry(DluRect(42, 14, 114, 8));
    // The line above is the dialog's own and never changes; this one says
    // which build is running.
    auto* version = new QLabel(QStringLiteral("Package version ") + QStringLiteral(QUARN_PACKAGE_VERSION), this);
    version->setObjectName(QStringLiteral("packageVersion"));
    version->setGeometry(DluRect(42, 25, 114, 8));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(DluRect(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace quarn
