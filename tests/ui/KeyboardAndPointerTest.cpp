// The window away from the mouse and with an imprecise one: Enter and Escape
// never end the run, the focus comes back to SELECT after an update or a
// refusal, Shift+F10 and the Menu key open the window's menu, a check box or
// radio button takes clicks on its whole rectangle and its painted label,
// and only a press that travels moves the window.

#include "TestWindow.h"

#include "emulator/EmulatedBox.h"
#include "ui/WindowGeometry.h"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QtTest>

using namespace quarn;
using namespace quarn::test;

namespace {
constexpr int UPDATE_TIMEOUT_MS = 60000;

QString Sample(const char* name) { return QStringLiteral(QUARN_UI_SAMPLES "/") + QLatin1String(name); }

// A mouse event at `pos` of a window whose top-left corner was at `origin`
// on the screen when the gesture began.
void SendMouse(QWidget& window, const QPoint& origin, QEvent::Type type, const QPoint& pos, Qt::MouseButtons held)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const QPoint global = origin + pos;
    QMouseEvent event(type, QPointF(window.mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
}

// Clicks what lies under `pos` of the window, as the pointer would.
void ClickAt(QWidget& window, const QPoint& pos)
{
    QWidget* target = window.childAt(pos) ? window.childAt(pos) : &window;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&window, pos));
}
} // namespace

class KeyboardAndPointerTest : public QObject, private CWindowRig {
    Q_OBJECT

private:
    QWidget* Widget(const QString& name) { return Window().findChild<QWidget*>(name); }

    void Open(bool plugged)
    {
        MakeWindow({}, plugged);
        m_pWindow->show();
        QVERIFY(QTest::qWaitForWindowActive(m_pWindow.get()));
    }

private slots:
    void cleanup() { CloseWindow(); }

    // Enter presses the focused control, as Space does; Escape does nothing.
    // Neither ends the run.
    void EnterPressesTheFocusedControlAndNoKeyEndsTheRun_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("pressed");
        for (const char* control : {"IDC_BTN_SELECT", "IDC_RADIO_BOX", "IDC_CHECK_REPAIR"}) {
            QTest::addRow("Return on %s", control) << control << int(Qt::Key_Return) << true;
            QTest::addRow("Enter on %s", control) << control << int(Qt::Key_Enter) << true;
            QTest::addRow("Escape on %s", control) << control << int(Qt::Key_Escape) << false;
        }
    }

    void EnterPressesTheFocusedControlAndNoKeyEndsTheRun()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(bool, pressed);
        Open(false);
        auto* button = qobject_cast<QAbstractButton*>(Widget(control));
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QSignalSpy closing(&Window(), &CQuarnForVxUpdateOnlyDlg::Closing);
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());

        QTest::keyClick(button, Qt::Key(key));
        QCoreApplication::processEvents();

        QVERIFY(Window().isVisible());
        QCOMPARE(closing.count(), 0);
        QVERIFY(!Window().Port().IsClosing());
        QCOMPARE(clicks.count(), pressed ? 1 : 0);
        // SELECT without a box is refused, as with a click.
        if (control == QLatin1String("IDC_BTN_SELECT"))
            QCOMPARE(Window().m_boxes.size(), std::size_t(pressed ? 1 : 0));
        Window().reject();
    }

    // Every control is reached from the keyboard: Tab walks the target
    // choice (one stop), REPAIR MODE, SELECT, MIN and CLOSE; the arrow keys
    // move within the target choice, which reaches ESC.
    void TabAndArrowsReachEveryControl()
    {
        Open(false);
        QStringList walked{Window().focusWidget()->objectName()};
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(Window().focusWidget(), Qt::Key_Tab);
            walked << Window().focusWidget()->objectName();
        }
        QCOMPARE(walked,
                 QStringList({"IDC_RADIO_BOX", "IDC_CHECK_REPAIR", "IDC_BTN_SELECT", "IDC_BTN_MIN", "IDC_BTN_CLOSE",
                              "IDC_RADIO_BOX"}));
        QTest::keyClick(Window().focusWidget(), Qt::Key_Down);
        QCOMPARE(Window().focusWidget(), Widget(QStringLiteral("IDC_RADIO_ESC")));
        QTest::keyClick(Window().focusWidget(), Qt::Key_Space);
        QVERIFY(qobject_cast<QRadioButton*>(Widget(QStringLiteral("IDC_RADIO_ESC")))->isChecked());
        QCOMPARE(Window().Session().Target(), TARGET_ESC);
        Window().reject();
    }

    // After an update, whatever its end, a Space presses SELECT again,
    // never MIN; during the update it presses nothing.
    void FocusReturnsToSelect_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("file dialog cancelled") << QString();
        QTest::newRow("loaded") << Sample("esc-demo.vx");
    }

    void FocusReturnsToSelect()
    {
        QFETCH(QString, file);
        Open(true);
        QTRY_VERIFY_WITH_TIMEOUT(Control<CLamp>(Window(), "IDC_LED_USB")->IsOn(), 10000);
        QTest::mouseClick(Widget(QStringLiteral("IDC_RADIO_ESC")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Control<CLamp>(Window(), "IDC_LED_ESC")->IsOn(), 10000);
        auto* select = Widget(QStringLiteral("IDC_BTN_SELECT"));
        auto* min = Widget(QStringLiteral("IDC_BTN_MIN"));
        Window().m_answers.push_back(file);
        select->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(select->hasFocus());

        QTest::keyClick(select, Qt::Key_Space);
        QVERIFY(!select->isEnabled());
        QVERIFY(!min->hasFocus());
        QTRY_VERIFY_WITH_TIMEOUT(select->isEnabled(), UPDATE_TIMEOUT_MS);
        QCOMPARE(Window().focusWidget(), select);
        QCOMPARE(Window().m_questions.size(), std::size_t(1));
        QTest::keyClick(select, Qt::Key_Space);
        QVERIFY(!(Window().windowState() & Qt::WindowMinimized));
        QTRY_VERIFY_WITH_TIMEOUT(select->isEnabled(), UPDATE_TIMEOUT_MS);
        Window().reject();
    }

    // The window's menu (with the about box) from the keyboard, whatever
    // has the focus, also where the window manager takes Alt+Space.
    void MenuKeysOpenTheWindowMenu_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("focus");
        for (const char* control : {"IDC_RADIO_BOX", "IDC_CHECK_REPAIR", "IDC_BTN_SELECT"}) {
            QTest::addRow("Shift+F10 on %s", control) << int(Qt::Key_F10) << int(Qt::ShiftModifier) << control;
            QTest::addRow("Menu on %s", control) << int(Qt::Key_Menu) << int(Qt::NoModifier) << control;
        }
    }

    void MenuKeysOpenTheWindowMenu()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, focus);
        Open(false);
        auto* menu = Window().findChild<QMenu*>(QStringLiteral("systemMenu"));
        QWidget* control = Widget(focus);
        control->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasFocus());
        QTest::keyClick(control, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
        Window().reject();
    }

    // A click anywhere in the 20 x 20 rectangle or on the painted label
    // toggles the control; a click on the label never moves the window.
    void WholeRectangleAndLabelTakeClicks_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QPoint>("point");
        const struct {
            const char* name;
            QRect rect;
            QRect ink;
        } controls[] = {{"IDC_CHECK_REPAIR", geometry::RECT_REPAIR, geometry::INK_REPAIR},
                        {"IDC_RADIO_BOX", geometry::RECT_RADIO_BOX, geometry::INK_PROGRAM_BOX},
                        {"IDC_RADIO_ESC", geometry::RECT_RADIO_ESC, geometry::INK_ESC}};
        for (const auto& c : controls) {
            QTest::addRow("%s, bottom-right corner", c.name) << c.name << c.rect.bottomRight();
            QTest::addRow("%s, top-right corner", c.name) << c.name << c.rect.topRight();
            QTest::addRow("%s, label", c.name) << c.name << c.ink.center();
            QTest::addRow("%s, label's end", c.name) << c.name << c.ink.bottomRight();
        }
    }

    void WholeRectangleAndLabelTakeClicks()
    {
        QFETCH(QString, control);
        QFETCH(QPoint, point);
        Open(false);
        auto* button = qobject_cast<QAbstractButton*>(Widget(control));
        const QPoint place = Window().pos();
        ClickAt(Window(), point);
        QVERIFY(button->isChecked());
        QCOMPARE(Window().m_nSystemMoves, 0);
        QCOMPARE(Window().pos(), place);
        if (qobject_cast<QCheckBox*>(button)) {
            ClickAt(Window(), point);
            QVERIFY(!button->isChecked());
        }
        Window().reject();
    }

    // A tap (press and release without travel) leaves the window where it
    // is and asks the window manager for nothing; a press that travels the
    // drag distance moves the window, through the window manager where it
    // can, otherwise by following the pointer.
    void OnlyAPressThatTravelsMovesTheWindow_data()
    {
        QTest::addColumn<bool>("systemMove");
        QTest::newRow("window manager moves") << true;
        QTest::newRow("window follows the pointer") << false;
    }

    void OnlyAPressThatTravelsMovesTheWindow()
    {
        QFETCH(bool, systemMove);
        Open(false);
        Window().m_bSystemMoveWorks = systemMove;
        const QPoint surface(300, 170);
        const QPoint place = Window().pos();
        const QPoint origin = Window().mapToGlobal(QPoint(0, 0));
        SendMouse(Window(), origin, QEvent::MouseButtonPress, surface, Qt::LeftButton);
        SendMouse(Window(), origin, QEvent::MouseButtonRelease, surface, Qt::NoButton);
        SendMouse(Window(), origin, QEvent::MouseMove, surface + QPoint(40, 0), Qt::NoButton);
        QCOMPARE(Window().m_nSystemMoves, 0);
        QCOMPARE(Window().pos(), place);

        const int distance = QApplication::startDragDistance();
        SendMouse(Window(), origin, QEvent::MouseButtonPress, surface, Qt::LeftButton);
        SendMouse(Window(), origin, QEvent::MouseMove, surface + QPoint(distance - 1, 0), Qt::LeftButton);
        QCOMPARE(Window().m_nSystemMoves, 0);
        QCOMPARE(Window().pos(), place);
        SendMouse(Window(), origin, QEvent::MouseMove, surface + QPoint(distance, 0), Qt::LeftButton);
        QCOMPARE(Window().m_nSystemMoves, 1);
        SendMouse(Window(), origin, QEvent::MouseMove, surface + QPoint(distance + 30, 0), Qt::LeftButton);
        QCOMPARE(Window().m_nSystemMoves, 1);
        QCOMPARE(Window().pos(), systemMove ? place : place + QPoint(distance + 30, 0));
        SendMouse(Window(), origin, QEvent::MouseButtonRelease, surface + QPoint(distance + 30, 0), Qt::NoButton);
        Window().reject();
    }
};

QTEST_MAIN(KeyboardAndPointerTest)
#include "KeyboardAndPointerTest.moc"
