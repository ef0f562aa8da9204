#include "ui/Lamp.h"

#include <QPainter>

namespace quarn {

CLamp::CLamp(const QPixmap& off, const QPixmap& on, QWidget* parent)
    : QWidget(parent)
    , m_bmpOff(off)
    , m_bmpOn(on)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    DescribeState();
}

void CLamp::SetOn(bool on)
{
    if (m_bOn == on)
        return;
    m_bOn = on;
    DescribeState();
    update();
}

void CLamp::DescribeState() { setAccessibleDescription(m_bOn ? QStringLiteral("on") : QStringLiteral("off")); }

void CLamp::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_bOn ? m_bmpOn : m_bmpOff);
}

} // namespace quarn
