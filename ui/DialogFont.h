#pragma once
// Fonts given the way the window's design gives them: by the height of the
// character cell (ascent plus descent) rather than by the em size.

#include <QFont>
#include <QString>

namespace quarn {

// `family` at the em size whose cell is `cellHeight` pixels high (to the
// nearest pixel), in `weight` (100 to 900), upright, sans-serif as fallback.
QFont CellHeightFont(const QString& family, int cellHeight, int weight);

} // namespace quarn
