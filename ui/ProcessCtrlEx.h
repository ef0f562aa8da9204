#pragma once
// The owner-painted progress bar of the main window: a light grey field with a
// rounded top-left corner and a thin dark frame, a bar of one-pixel rows
// running from amber at the bottom to blue at the top, and a green text
// centred over it. The worker sets position and text while an update runs, so
// every member the paint reads is guarded by the control's own lock, and
// repaint requests are queued to the window's thread from whichever thread
// makes them. A request finds nothing to do when the control still shows what
// it holds: an update asks for a repaint after every frame, but the bar
// changes only about a hundred times.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QWidget>

#include <atomic>
#include <optional>

namespace quarn {

class CProcessCtrlEx final : public QWidget {
    Q_OBJECT
public:
    explicit CProcessCtrlEx(QWidget* parent = nullptr);

    void SetRange(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    // Takes `pos` only inside the range, then asks for a repaint; otherwise
    // nothing changes.
    void SetPos(int pos);
    int GetPos() const;
    // Replaces the text; the new text shows at the next paint.
    void SetText(const QString& text);
    QString GetText() const;
    // Marks the whole control for repainting unless it already shows its
    // current range, position and text; callable from any thread.
    void Invalidate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Presses on the bar belong to the bar: they never drag the window.
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct SSnapshot {
        QString text;
        int lower;
        int upper;
        int pos;
        bool operator==(const SSnapshot&) const = default;
    };
    SSnapshot Snapshot() const;
    // Window's thread: repaints when what is held differs from what is shown.
    void RepaintIfChanged();
    void DrawProgress(QImage& surface, const SSnapshot& state) const;
    void DrawGradient(QImage& surface, int left, int top, int right, int bottom) const;

    mutable QMutex m_mutex;
    QString m_strText = QStringLiteral("0%");
    int m_nLower = 0;
    int m_nUpper = 0;
    int m_nPos = 0;
    const QColor m_clrTop{0, 0, 255};
    const QColor m_clrBottom{255, 192, 0};
    const QColor m_clrText{0, 255, 0};
    QFont m_fontText;
    // What the last paint drew; nothing before the first paint.
    std::optional<SSnapshot> m_shown;
    // The position a screen reader was last told of; window thread only.
    int m_nAnnouncedPos = 0;
    // A repaint check is queued to the window's thread; further requests
    // until it runs are covered by it.
    std::atomic<bool> m_bCheckQueued{false};
};

// Whole percent of `pos` within [lower, upper], computed in single precision
// and truncated, so 53 of 0..100 gives 52.
int ProgressPercent(int pos, int lower, int upper);

} // namespace quarn
