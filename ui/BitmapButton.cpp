/*
 * Paints a button from the two pictures given to LoadBitmaps, chosen at each paint by isDown();
 * the normal one sets the size hint.
 */
#include "ui/BitmapButton.h"

#include <QPainter>

namespace quarn {

CBitmapButton::CBitmapButton(QWidget* parent)
    : QAbstractButton(parent)
{
    // Keeps a right click from being passed on to the parent as a context menu request.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

void CBitmapButton::LoadBitmaps(const CArtwork& normal, const CArtwork& pressed)
{
    m_bmpNormal = normal;
    m_bmpPressed = pressed;
    update();
}

QSize CBitmapButton::sizeHint() const { return m_bmpNormal.Size(); }

void CBitmapButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    (isDown() ? m_bmpPressed : m_bmpNormal).Draw(painter, QPoint(0, 0));
}

} // namespace quarn
