#pragma once
// One picture of the window's artwork in both of its resolutions: "name.png"
// for ordinary screens and "name@2x.png", drawn at twice the resolution, for
// high-density ones (150 % and 200 % scaling). The choice is made each time
// the picture is painted, from the pixel ratio of the device painted on, so a
// window moved between screens of different density stays sharp on both.
// Both cover the same rectangle of the window, so the layout never changes.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;
class QPoint;

namespace quarn {

class CArtwork {
public:
    CArtwork() = default;
    // `name` as in res/, e.g. "led_on.png".
    explicit CArtwork(const QString& name);

    // The picture for a device of this pixel ratio: the 2x one above 1.
    const QPixmap& For(qreal devicePixelRatio) const;
    // What it covers of the window, in the window's pixels.
    QSize Size() const { return m_bmp1x.size(); }
    // Paints it with its top-left corner at `at`, in the picture that suits
    // the painter's device.
    void Draw(QPainter& painter, const QPoint& at) const;

private:
    QPixmap m_bmp1x;
    QPixmap m_bmp2x;
};

// The resource path of `name` drawn at `scale`: "x.png" at 2 is
// ":/res/x@2x.png", Qt's name for it.
QString ArtworkPath(const QString& name, int scale);

// An icon that holds both resolutions of `name`.
QIcon ArtworkIcon(const QString& name);

} // namespace quarn
