#pragma once
// Counts the paints a widget receives, once installed as its event filter.
// Paints come on the window's thread, which is the test's.

#include <QEvent>
#include <QObject>

namespace quarn::test {

class CPaintCounter final : public QObject {
public:
    int m_nPaints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_nPaints;
        return false;
    }
};

} // namespace quarn::test
