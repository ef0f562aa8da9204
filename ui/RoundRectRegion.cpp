#include "ui/RoundRectRegion.h"

#include <cmath>

namespace quarn {

QRegion RoundRectRegion(const QRect& rect, int ellipseWidth, int ellipseHeight)
{
    const double radiusX = ellipseWidth / 2.0;
    const double radiusY = ellipseHeight / 2.0;
    QRegion shape;
    for (int row = 0; row < rect.height(); ++row) {
        // Distance of the pixel centre from the nearer of the top and bottom edges.
        const double fromEdge = std::min(row + 0.5, rect.height() - row - 0.5);
        int inset = 0;
        if (fromEdge < radiusY) {
            const double dy = (radiusY - fromEdge) / radiusY;
            const double boundary = radiusX - radiusX * std::sqrt(1.0 - dy * dy);
            // First pixel whose centre lies on or inside the corner ellipse.
            inset = int(std::ceil(boundary - 0.5));
        }
        const int width = rect.width() - 2 * inset;
        if (width > 0)
            shape += QRect(rect.left() + inset, rect.top() + row, width, 1);
    }
    return shape;
}

QRegion FrameOfRegion(const QRegion& shape)
{
    const QRegion inner
        = shape.translated(1, 0) & shape.translated(-1, 0) & shape.translated(0, 1) & shape.translated(0, -1) & shape;
    return shape - inner;
}

} // namespace quarn
