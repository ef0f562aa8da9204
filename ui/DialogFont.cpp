#include "ui/DialogFont.h"

#include <QFontMetricsF>

namespace quarn {

QFont CellHeightFont(const QString& family, int cellHeight, int weight)
{
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    // The cell scales with the em size; measure it once at a large size,
    // where rounding does not matter, and scale down.
    constexpr int REFERENCE_PIXELS = 100;
    font.setPixelSize(REFERENCE_PIXELS);
    const qreal referenceCell = QFontMetricsF(font).height();
    font.setPixelSize(qMax(1, qRound(cellHeight * REFERENCE_PIXELS / referenceCell)));
    return font;
}

} // namespace quarn
