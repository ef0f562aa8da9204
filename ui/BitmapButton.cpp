#include "ui/BitmapButton.h"

#include <QPainter>

namespace quarn {

CBitmapButton::CBitmapButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setContextMenuPolicy(Qt::PreventContextMenu);
}

void CBitmapButton::LoadBitmaps(const QPixmap& normal, const QPixmap& pressed)
{
    m_bmpNormal = normal;
    m_bmpPressed = pressed;
    update();
}

QSize CBitmapButton::sizeHint() const { return m_bmpNormal.size(); }

void CBitmapButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, isDown() ? m_bmpPressed : m_bmpNormal);
}

} // namespace quarn
