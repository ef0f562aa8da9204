#include "ui/Artwork.h"

#include <QFileInfo>
#include <QPainter>

namespace quarn {

namespace {
constexpr int HIGH_DENSITY = 2;
} // namespace

QString ArtworkPath(const QString& name, int scale)
{
    const QString path = QStringLiteral(":/res/") + name;
    if (scale == 1)
        return path;
    const QString suffix = QStringLiteral(".") + QFileInfo(name).suffix();
    return path.chopped(suffix.size()) + QStringLiteral("@%1x").arg(scale) + suffix;
}

CArtwork::CArtwork(const QString& name)
    : m_bmp1x(ArtworkPath(name, 1))
    , m_bmp2x(ArtworkPath(name, HIGH_DENSITY))
{
    // Set here rather than left to the file name, which Qt reads only when
    // its "@Nx" loading is not switched off.
    m_bmp2x.setDevicePixelRatio(HIGH_DENSITY);
}

const QPixmap& CArtwork::For(qreal devicePixelRatio) const { return devicePixelRatio > 1 ? m_bmp2x : m_bmp1x; }

void CArtwork::Draw(QPainter& painter, const QPoint& at) const
{
    const qreal ratio = painter.device()->devicePixelRatio();
    const QPixmap& picture = For(ratio);
    painter.save();
    // Between 1 and 2 (150 %) the 2x picture is shrunk, and shrunk smoothly;
    // at 1 and 2 its pixels land one to one and are copied as they are.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, ratio != picture.devicePixelRatio());
    painter.drawPixmap(QRect(at, Size()), picture);
    painter.restore();
}

QIcon ArtworkIcon(const QString& name)
{
    QIcon icon;
    icon.addFile(ArtworkPath(name, 1));
    icon.addFile(ArtworkPath(name, HIGH_DENSITY));
    return icon;
}

} // namespace quarn
