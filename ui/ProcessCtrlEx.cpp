#include "ui/ProcessCtrlEx.h"

#include "ui/DialogFont.h"
#include "ui/RoundRectRegion.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quarn {

namespace {
const QColor FIELD_COLOUR(243, 243, 243);
// The desktop's dark shadow colour of three-dimensional frames.
const QColor FRAME_COLOUR(105, 105, 105);
// The plain one-pixel border of the control's window.
const QColor BORDER_COLOUR(100, 100, 100);
constexpr int CORNER_ELLIPSE = 7;
constexpr int BORDER = 1;

// A component of row i of the gradient: it starts at the bottom colour and
// moves towards the top colour by whole steps, truncated.
int GradientComponent(int bottom, int top, float step, int i)
{
    const float moved = float(i) * step;
    const int whole = int(moved);
    if (bottom < top)
        return (bottom + whole) & 0xFF;
    if (bottom > top)
        return (bottom - whole) & 0xFF;
    return top;
}
} // namespace

int ProgressPercent(int pos, int lower, int upper)
{
    if (upper == lower)
        return 0;
    const float offset = float(pos) - float(lower);
    const float width = float(upper - lower);
    const float ratio = offset / width;
    const float percent = ratio * 100.0f;
    return int(percent);
}

CProcessCtrlEx::CProcessCtrlEx(QWidget* parent)
    : QWidget(parent)
    , m_fontText(CellHeightFont(QStringLiteral("Arial"), 16, QFont::Bold))
{
}

void CProcessCtrlEx::SetRange(int lower, int upper)
{
    QMutexLocker lock(&m_mutex);
    m_nLower = lower;
    m_nUpper = upper;
}

void CProcessCtrlEx::GetRange(int& lower, int& upper) const
{
    QMutexLocker lock(&m_mutex);
    lower = m_nLower;
    upper = m_nUpper;
}

void CProcessCtrlEx::SetPos(int pos)
{
    {
        QMutexLocker lock(&m_mutex);
        if (pos < m_nLower || pos > m_nUpper)
            return;
        m_nPos = pos;
    }
    Invalidate();
}

int CProcessCtrlEx::GetPos() const
{
    QMutexLocker lock(&m_mutex);
    return m_nPos;
}

void CProcessCtrlEx::SetText(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_strText = text;
}

QString CProcessCtrlEx::GetText() const
{
    QMutexLocker lock(&m_mutex);
    return m_strText;
}

void CProcessCtrlEx::Invalidate()
{
    // Queued even on the window's own thread, so that a text set right after
    // the request is seen by the check; the worker never touches the widget.
    if (m_bCheckQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this, [this] { RepaintIfChanged(); }, Qt::QueuedConnection);
}

void CProcessCtrlEx::RepaintIfChanged()
{
    // Cleared before reading, so a change made after the read queues a
    // check of its own.
    m_bCheckQueued = false;
    const SSnapshot state = Snapshot();
    if (m_shown != state)
        update();
    // A screen reader reads the bar's text, as a sighted user does.
    if (accessibleDescription() != state.text)
        setAccessibleDescription(state.text);
    if (m_nAnnouncedPos != state.pos) {
        m_nAnnouncedPos = state.pos;
        QAccessibleValueChangeEvent event(this, state.pos);
        QAccessible::updateAccessibility(&event);
    }
}

CProcessCtrlEx::SSnapshot CProcessCtrlEx::Snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return {m_strText, m_nLower, m_nUpper, m_nPos};
}

void CProcessCtrlEx::paintEvent(QPaintEvent*)
{
    const SSnapshot state = Snapshot();
    m_shown = state;
    QPainter painter(this);
    // From here on in the screen's own pixels. At a fractional scale (150 %)
    // the control's edges fall between screen pixels; they are snapped to
    // whole ones, so that the border is equally thick on every side: one
    // screen pixel for each of the layout's, rounded down.
    const QRectF exact = painter.deviceTransform().mapRect(QRectF(rect()));
    const qreal ratio = devicePixelRatioF();
    const int line = std::max(1, int(std::floor(ratio * BORDER)));
    const QRect device(QPoint(qRound(exact.left()), qRound(exact.top())),
                       QPoint(qRound(exact.right()) - 1, qRound(exact.bottom()) - 1));
    painter.setWorldTransform(painter.deviceTransform().inverted());
    painter.fillRect(QRect(device.left(), device.top(), device.width(), line), BORDER_COLOUR);
    painter.fillRect(QRect(device.left(), device.bottom() - line + 1, device.width(), line), BORDER_COLOUR);
    painter.fillRect(QRect(device.left(), device.top(), line, device.height()), BORDER_COLOUR);
    painter.fillRect(QRect(device.right() - line + 1, device.top(), line, device.height()), BORDER_COLOUR);

    // Off-screen first, so the worker's frequent repaints never flicker. The
    // surface starts transparent: what it leaves untouched (the rounded corner)
    // shows the window underneath. It is drawn in the control's coordinates at
    // the screen's density, so that the text stays sharp at 150 % and 200 %.
    const QRect area = device.adjusted(line, line, -line, -line);
    QImage surface(area.size(), QImage::Format_ARGB32_Premultiplied);
    surface.setDevicePixelRatio(ratio);
    surface.fill(Qt::transparent);
    DrawProgress(surface, state);
    surface.setDevicePixelRatio(1);
    painter.drawImage(area.topLeft(), surface);
}

void CProcessCtrlEx::DrawProgress(QImage& surface, const SSnapshot& state) const
{
    // The control's outer rectangle in drawing-area coordinates: the border
    // lies one pixel outside the drawing area on every side.
    const int left = -BORDER;
    const int top = -BORDER;
    const int right = width() - BORDER;
    const int bottom = height() - BORDER;

    // Only the shape's top-left corner falls inside the drawing area; its other
    // corners and its right and bottom edges lie beyond it.
    const QRegion shape = RoundRectRegion(QRect(0, 0, right - left, bottom - top), CORNER_ELLIPSE, CORNER_ELLIPSE);
    {
        QPainter painter(&surface);
        for (const QRect& span : shape)
            painter.fillRect(span, FIELD_COLOUR);
        for (const QRect& span : FrameOfRegion(shape))
            painter.fillRect(span, FRAME_COLOUR);
    }

    const int percent = ProgressPercent(state.pos, state.lower, state.upper);
    if (percent != 0) {
        const int barRight = ((right - 1) * percent) / 100;
        if (barRight != 0)
            DrawGradient(surface, left + 1, top + 1, barRight, bottom - 2);
    }

    QPainter painter(&surface);
    painter.setFont(m_fontText);
    painter.setPen(m_clrText);
    painter.drawText(QRect(left, top, right - left, bottom - top),
                     Qt::AlignCenter | Qt::TextSingleLine | Qt::TextExpandTabs, state.text);
}

void CProcessCtrlEx::DrawGradient(QImage& surface, int left, int top, int right, int bottom) const
{
    // One step of the gradient per row of the screen, not of the layout: at
    // 150 % the layout's 22 rows are 33 screen rows, and a layout row drawn
    // as such would cover two of them, its neighbour one. At 100 % the rows
    // are the same.
    const qreal ratio = surface.devicePixelRatio();
    const auto onScreen = [ratio](int layout) { return qRound(qreal(layout) * ratio); };
    const int rows = onScreen(bottom) - onScreen(top);
    if (rows < 1)
        return;
    const float stepRed = float(std::abs(m_clrTop.red() - m_clrBottom.red())) / float(rows);
    const float stepGreen = float(std::abs(m_clrTop.green() - m_clrBottom.green())) / float(rows);
    const float stepBlue = float(std::abs(m_clrTop.blue() - m_clrBottom.blue())) / float(rows);

    QPainter painter(&surface);
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    const int lineWidth = (right - left) - left;
    const int screenLeft = onScreen(left);
    const int screenWidth = onScreen(left + lineWidth) - screenLeft;
    for (int i = 1; i <= rows; ++i) {
        const QColor colour(GradientComponent(m_clrBottom.red(), m_clrTop.red(), stepRed, i),
                            GradientComponent(m_clrBottom.green(), m_clrTop.green(), stepGreen, i),
                            GradientComponent(m_clrBottom.blue(), m_clrTop.blue(), stepBlue, i));
        if (lineWidth > 0)
            painter.fillRect(QRect(screenLeft, onScreen(bottom) - i, screenWidth, 1), colour);
    }
}

void CProcessCtrlEx::resizeEvent(QResizeEvent*)
{
    // The window's shape depends only on its size, so it is set here and never
    // from the paint, which would ask for another paint.
    setMask(RoundRectRegion(rect(), CORNER_ELLIPSE, CORNER_ELLIPSE));
}

void CProcessCtrlEx::mousePressEvent(QMouseEvent* event) { event->accept(); }

} // namespace quarn
