#pragma once
// REPAIR MODE and the two target buttons have no text: their labels are
// pixels of the background. A click anywhere in the control's rectangle
// counts, not only on the platform's small glyph inside it.

#include <QPoint>

namespace quarn {

template <class TButton> class CWholeRectButton final : public TButton {
public:
    using TButton::TButton;

protected:
    bool hitButton(const QPoint& pos) const override { return this->rect().contains(pos); }
};

} // namespace quarn
