/*
 * Gives Qt's accessibility layer a description for each of the window's custom controls.
 * InstallAccessibleControls registers one factory, AccessibleControl, which Qt calls with an
 * object when a description of it is wanted; the factory picks an adapter by the object's type, or
 * by its object name for the version label. The adapters keep no state of their own: they read the
 * widget anew at each query, so an answer matches what the control holds at that moment.
 */
#include "ui/AccessibleControls.h"

#include "ui/Lamp.h"
#include "ui/ProcessCtrlEx.h"
#include "ui/WholeRectButton.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

namespace quarn {

namespace {

class CProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit CProgressAccessible(CProcessCtrlEx* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar)
    {
    }

    // A client reaches position and range only through this cast; without it the role would say
    // progress bar but offer no value. The cast to the interface comes before the conversion to
    // void*, because with two base classes its address differs from that of the object.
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

// REPAIR MODE and the target buttons: their whole rectangle, where a click
// counts, not the platform's small glyph inside it; checkable, with their
// state, and the action that a click is.
class CWholeRectAccessible final : public QAccessibleWidget {
public:
    CWholeRectAccessible(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role)
    {
    }

    QAccessible::State state() const override
    {
        // The base supplies the general widget state, such as focus and disabled; only the check
        // state is added to it.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Button()->isChecked();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{QAccessibleActionInterface::toggleAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        // Goes through click() rather than setChecked(), so that the handlers of clicked run as
        // they do for a mouse click. On a disabled button the action is dropped.
        if (action == QAccessibleActionInterface::toggleAction()) {
            if (Button()->isEnabled())
                Button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// The FIRMWARE VERSION field: named so also while it shows no version; the
// version, once one shows, follows in the name and is its value.
class CVersionAccessible final : public QAccessibleWidget {
public:
    explicit CVersionAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        // With "1.2" in the label the value is "1.2" and the name "FIRMWARE VERSION: 1.2"; with an
        // empty label the value is empty and the name stands alone.
        const QString version = static_cast<QLabel*>(widget())->text();
        if (kind == QAccessible::Value)
            return version;
        if (kind == QAccessible::Name)
            return version.isEmpty() ? QStringLiteral("FIRMWARE VERSION")
                                     : QStringLiteral("FIRMWARE VERSION: ") + version;
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* AccessibleControl(const QString&, QObject* object)
{
    // CWholeRectButton is a template, which cannot have a Q_OBJECT of its own, so qobject_cast
    // cannot pick it out; dynamic_cast can.
    if (auto* check = dynamic_cast<CWholeRectButton<QCheckBox>*>(object))
        return new CWholeRectAccessible(check, QAccessible::CheckBox);
    if (auto* radio = dynamic_cast<CWholeRectButton<QRadioButton>*>(object))
        return new CWholeRectAccessible(radio, QAccessible::RadioButton);
    if (auto* label = qobject_cast<QLabel*>(object); label && label->objectName() == QLatin1String(VERSION_FIELD))
        return new CVersionAccessible(label);
    if (auto* bar = qobject_cast<CProcessCtrlEx*>(object))
        return new CProgressAccessible(bar);
    if (auto* lamp = qobject_cast<CLamp*>(object))
        return new QAccessibleWidget(lamp, QAccessible::StaticText);
    // Null means "not one of ours" and lets Qt go on to its other factories and its defaults.
    return nullptr;
}

} // namespace

void InstallAccessibleControls()
{
    // The initialiser of a local static runs once, at the first call.
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleControl);
        return true;
    }();
    (void)installed;
}

} // namespace quarn
