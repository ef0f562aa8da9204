#include "ui/AccessibleControls.h"

#include "ui/Lamp.h"
#include "ui/ProcessCtrlEx.h"

#include <QAccessibleWidget>

namespace quarn {

namespace {

class CProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit CProgressAccessible(CProcessCtrlEx* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return Bar()->GetText();
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return Bar()->GetPos(); }
    // The bar is driven by the program only.
    void setCurrentValue(const QVariant&) override { }
    QVariant maximumValue() const override { return Range().second; }
    QVariant minimumValue() const override { return Range().first; }
    QVariant minimumStepSize() const override { return 1; }

private:
    CProcessCtrlEx* Bar() const { return static_cast<CProcessCtrlEx*>(widget()); }
    std::pair<int, int> Range() const
    {
        int lower = 0;
        int upper = 0;
        Bar()->GetRange(lower, upper);
        return {lower, upper};
    }
};

QAccessibleInterface* AccessibleControl(const QString&, QObject* object)
{
    if (auto* bar = qobject_cast<CProcessCtrlEx*>(object))
        return new CProgressAccessible(bar);
    if (auto* lamp = qobject_cast<CLamp*>(object))
        return new QAccessibleWidget(lamp, QAccessible::StaticText);
    return nullptr;
}

} // namespace

void InstallAccessibleControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleControl);
        return true;
    }();
    (void)installed;
}

} // namespace quarn
