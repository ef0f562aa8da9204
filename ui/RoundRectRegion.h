#pragma once
// The rounded rectangle that shapes the progress bar, built pixel by pixel the
// way the desktop's region functions build it: a pixel belongs to the shape
// when its centre lies inside the corner ellipses. Its frame is the ring of
// shape pixels that touch a pixel outside the shape.

#include <QRegion>

namespace quarn {

// The shape covering `rect`, each corner cut by a quarter of an ellipse of
// `ellipseWidth` x `ellipseHeight` pixels.
QRegion RoundRectRegion(const QRect& rect, int ellipseWidth, int ellipseHeight);

// The pixels of `shape` that have a neighbour (left, right, above, below)
// outside it: a frame one pixel wide and one pixel high.
QRegion FrameOfRegion(const QRegion& shape);

} // namespace quarn
