#pragma once
// A button that is only a picture: its normal image, and its pressed image
// while it is held down. It has no image of its own for focus or for being
// disabled, so a disabled button keeps showing its normal image.

#include "ui/Artwork.h"

#include <QAbstractButton>

namespace quarn {

class CBitmapButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit CBitmapButton(QWidget* parent = nullptr);

    void LoadBitmaps(const CArtwork& normal, const CArtwork& pressed);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CArtwork m_bmpNormal;
    CArtwork m_bmpPressed;
};

} // namespace quarn
