#include "ui/Lamp.h"

#include <QPainter>

namespace quarn {

CLamp::CLamp(const CArtwork& off, const CArtwork& on, QWidget* parent)
    : QWidget(parent)
    , m_bmpOff(off)
    , m_bmpOn(on)
{
    // Named once its label is known: a name given now would make a screen
    // reader's description of the lamp before the window has installed its
    // own.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CLamp::SetLabel(const QString& label)
{
    m_strLabel = label;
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

void CLamp::DescribeState()
{
    setAccessibleName(m_strLabel + (m_bOn ? QStringLiteral(": connected") : QStringLiteral(": not connected")));
}

void CLamp::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    (m_bOn ? m_bmpOn : m_bmpOff).Draw(painter, QPoint(0, 0));
}

} // namespace quarn
