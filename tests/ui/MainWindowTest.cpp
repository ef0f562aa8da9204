// The main window as it comes up: its place and size, every control at its
// pixel rectangle with its fonts and starting state, the bitmap buttons,
// dragging by the surface only, the menu that stands in for the system menu,
// the about box, and the ways the run ends. No worker runs here: the worker
// starts when the window is first shown, and these tests show it only where
// they need events, against a box that is not plugged in.

#include "TestWindow.h"

#include "emulator/EmulatedBox.h"
#include "ui/AboutDlg.h"
#include "ui/SystemMenu.h"
#include "ui/WindowGeometry.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace quarn;
using namespace quarn::test;

// Tests of the window build a fresh CTestWindow on an unplugged emulated box, find controls by
// object name and compare widget state, grabbed pixels or what the accessibility interfaces
// report. Slots with a partner ending in _data run once for each row it adds. Much is checked on a
// window that was never shown; tests that need focus, events or screen positions show it first,
// and then end the run with reject() or through the ending under test. Blocking calls, the file
// dialog and exec(), are answered by a zero timer queued just before them.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Handed to every box and window the tests build. As a member it outlives all of them, since
    // they are locals of the tests.
    CRealClock m_clock;

    // The window takes the box by reference, so callers declare the box before the window: locals
    // are destroyed in reverse order, and the box is still there while the window goes down.
    std::unique_ptr<CEmulatedBox> UnpluggedBox()
    {
        auto box = std::make_unique<CEmulatedBox>(m_clock);
        box->Unplug();
        return box;
    }

    // Opens the window's real file dialog of an update of `target` that
    // proposes `ext`, notes the folder it starts in, and chooses `file`
    // (cancels when empty).
    static QString FolderOfDialog(CTestWindow& window, std::uint8_t target, const QString& ext, const QString& file)
    {
        // The target is selected before the dialog opens because the remembered folder depends on
        // the session's target, while `ext` alone would not tell an ESC update from a box update.
        window.Session().SelectTarget(target);
        QString startFolder;
        // RealAskOpenFile blocks while the dialog is open, so the answer has to be queued first;
        // the zero timer fires once the dialog's event loop runs. The lambda may hold the locals
        // by reference because this function is still waiting in that call.
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Read before selectFile, which moves the dialog to the folder of a file given with
            // its full path. Read afterwards, it would give the folder of `file` and not the one
            // the dialog proposed.
            startFolder = dialog->directory().absolutePath();
            if (file.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(file);
            // Called by name through the meta-object because QFileDialog declares accept()
            // protected.
            QMetaObject::invokeMethod(dialog, "accept");
            // A dialog that refused the file stays open under its message
            // box: both are closed, and the comparison fails where the test
            // would otherwise wait for ever.
            QTimer::singleShot(5000, dialog, [dialog] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    qWarning("the file dialog refused the file: %s", qPrintable(box->text()));
                    box->done(QMessageBox::Ok);
                }
                dialog->reject();
            });
        });
        const std::optional<QString> chosen = window.RealAskOpenFile(QStringLiteral("Files (*)"), ext);
        // The folder counts only when the window returned exactly the chosen file. A cancelled
        // dialog may give no value or an empty string: both compare equal to an empty `file`.
        // Anything else yields a text that is no absolute path, so the caller's comparison fails.
        return chosen.value_or(QString()) == file ? startFolder : QStringLiteral("wrong answer");
    }

private slots:
    // Qt Test calls this once before the first test, so the dialog attribute is set before any
    // file dialog is made.
    void initTestCase()
    {
        // Settings go to a test place of their own, emptied here.
        QStandardPaths::setTestModeEnabled(true);
        // Qt's own file dialog, which the test can answer: the native one of
        // the windows platform is a window of the system's.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QSettings(QStringLiteral("Quarn"), QStringLiteral("QuarnForVxUpdateOnly")).clear();
    }

    // Each kind of update (ESC: vx and upd; box: HEX) starts in the folder of
    // the last file chosen for it, also in the next run; home the first time.
    // The kind is the update's: the upd procedure proposes "hex" too. The
    // demo starts in its samples until a file has been chosen elsewhere.
    void FileDialogsStartInTheLastFolderOfTheirKind()
    {
        // The first expectations below are the home folder, which holds only while no folder is
        // remembered for either kind.
        QSettings(QStringLiteral("Quarn"), QStringLiteral("QuarnForVxUpdateOnly")).clear();
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString escFolder = files.filePath(QStringLiteral("esc"));
        const QString boxFolder = files.filePath(QStringLiteral("box"));
        QVERIFY(QDir().mkpath(escFolder) && QDir().mkpath(boxFolder));
        const QString escFile = escFolder + QStringLiteral("/a.upd");
        const QString boxFile = boxFolder + QStringLiteral("/b.hex");
        // The files have to exist, since a dialog for opening refuses a name that is not there.
        // They can stay empty because only the choice is tested, never the content. Each QFile
        // closes at the end of its turn, before a dialog looks at the folder.
        for (const QString& path : {escFile, boxFile}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString hex = QStringLiteral("hex");
        const QString vx = QStringLiteral("vx");
        auto box = UnpluggedBox();
        {
            CTestWindow window(*box, m_clock);
            // The order of these five calls matters. The ESC choice must not affect the box kind,
            // so the next call still starts at home; that one is cancelled and must store nothing,
            // so the third starts at home too and then chooses boxFile. The fourth finds escFolder
            // although it proposes "vx" and the choice was made under "hex", and the last finds
            // boxFolder.
            QCOMPARE(FolderOfDialog(window, TARGET_ESC, hex, escFile), QDir::homePath());
            QCOMPARE(FolderOfDialog(window, TARGET_BOX, hex, QString()), QDir::homePath());
            QCOMPARE(FolderOfDialog(window, TARGET_BOX, hex, boxFile), QDir::homePath());
            QCOMPARE(FolderOfDialog(window, TARGET_ESC, vx, QString()), escFolder);
            QCOMPARE(FolderOfDialog(window, TARGET_BOX, hex, QString()), boxFolder);
        }
        {
            // The first window is already destroyed, so a folder found here can only have come
            // from the stored settings, not from a member of the window.
            CTestWindow nextRun(*box, m_clock);
            QCOMPARE(FolderOfDialog(nextRun, TARGET_BOX, hex, QString()), boxFolder);
            // Both kinds have now been used with "hex". Getting escFolder here shows that the
            // folder is not stored under the extension, which would have returned boxFolder.
            QCOMPARE(FolderOfDialog(nextRun, TARGET_ESC, hex, QString()), escFolder);
        }
        // Forgets both folders, since one remembered from the calls above would take the place of
        // the samples folder.
        QSettings(QStringLiteral("Quarn"), QStringLiteral("QuarnForVxUpdateOnly")).clear();
        {
            // With its drive letter on Windows: the dialog turns a path
            // without one into a file that is not there.
            const QString samples = QDir(QStringLiteral(QUARN_UI_SAMPLES)).canonicalPath();
            CTestWindow demo(*box, m_clock);
            demo.SetFileFolder(samples);
            // Choosing a file inside the samples leaves the start folder as it was, so the second
            // call still opens there. That call chooses boxFile, and from then on the box kind
            // starts in boxFolder, while the ESC kind, for which nothing was chosen, stays in the
            // samples.
            QCOMPARE(FolderOfDialog(demo, TARGET_BOX, hex, samples + QStringLiteral("/box-demo.hex")), samples);
            QCOMPARE(FolderOfDialog(demo, TARGET_BOX, hex, boxFile), samples);
            QCOMPARE(FolderOfDialog(demo, TARGET_BOX, hex, QString()), boxFolder);
            QCOMPARE(FolderOfDialog(demo, TARGET_ESC, vx, QString()), samples);
        }
    }

    // Equal minimum and maximum sizes are what keep the window from being resized. Without a
    // frame, pos() and the corner of geometry() are the same point, which DragOnlyBySurface relies
    // on when it expects a window that did not move to be at (0, 0).
    void OpensAtTopLeftWithFixedSize()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        QCOMPARE(window.geometry(), QRect(0, 0, 600, 333));
        QCOMPARE(window.minimumSize(), QSize(600, 333));
        QCOMPARE(window.maximumSize(), QSize(600, 333));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    }

    // The expected rectangles are the constants of the geometry header, so these rows check that
    // the window applies them, not that the numbers suit the background. The names are the object
    // names that findChild looks for; renaming a widget breaks its row.
    void ControlRectangles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("title") << "IDC_STATIC_TITLE" << geometry::RECT_TITLE;
        QTest::newRow("MIN") << "IDC_BTN_MIN" << geometry::RECT_MIN;
        QTest::newRow("CLOSE") << "IDC_BTN_CLOSE" << geometry::RECT_CLOSE;
        QTest::newRow("REPAIR MODE") << "IDC_CHECK_REPAIR" << geometry::RECT_REPAIR;
        QTest::newRow("PROGRAM BOX") << "IDC_RADIO_BOX" << geometry::RECT_RADIO_BOX;
        QTest::newRow("ESC") << "IDC_RADIO_ESC" << geometry::RECT_RADIO_ESC;
        QTest::newRow("version") << "IDC_STATIC_VERSION" << geometry::RECT_VERSION;
        QTest::newRow("SELECT") << "IDC_BTN_SELECT" << geometry::RECT_SELECT;
        QTest::newRow("progress") << "IDC_PROGRESS" << geometry::RECT_PROGRESS;
        QTest::newRow("box lamp") << "IDC_LED_BOX" << geometry::RECT_LED_BOX;
        QTest::newRow("ESC lamp") << "IDC_LED_ESC" << geometry::RECT_LED_ESC;
        QTest::newRow("USB lamp") << "IDC_LED_USB" << geometry::RECT_LED_USB;
    }

    void ControlRectangles()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        QWidget* control = window.findChild<QWidget*>(name);
        QVERIFY(control);
        // geometry() is relative to the parent, so the comparison with a window rectangle means
        // something only for a direct child of the window.
        QCOMPARE(control->parentWidget(), static_cast<QWidget*>(&window));
        QCOMPARE(control->geometry(), rect);
    }

    void FontsAndTexts()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        auto* title = Control<QLabel>(window, "IDC_STATIC_TITLE");
        auto* version = Control<QLabel>(window, "IDC_STATIC_VERSION");
        QCOMPARE(title->text(), QStringLiteral("Quarn Tarnvale Link V2.7"));
        QCOMPARE(version->text(), QString());
        // Tested as a flag because the alignment may also carry a vertical part, which an equality
        // check would reject.
        QVERIFY(title->alignment() & Qt::AlignLeft);
        QVERIFY(version->alignment() & Qt::AlignHCenter);

        struct SExpectedFont {
            QLabel* label;
            int weight;
        };
        for (const SExpectedFont& expected : {SExpectedFont{title, 500}, SExpectedFont{version, 400}}) {
            // The weights are on Qt 6's scale, where 400 is normal and 500 is medium.
            const QFont font = expected.label->font();
            QCOMPARE(int(font.weight()), expected.weight);
            QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
            // "Arial" resolves to its metric twin; the cell is 18 pixels high.
            const QString family = QFontInfo(font).family();
            QVERIFY2(family == QLatin1String("Arial") || family == QLatin1String("Liberation Sans"),
                     qPrintable(family));
            // The height is ascent plus descent and may be fractional, so it is rounded first:
            // 17.6 passes as 18, while 17.4 would fail.
            QCOMPARE(qRound(QFontMetricsF(font).height()), 18);
        }
        // Black text everywhere; the version field is black on white.
        QCOMPARE(title->palette().color(QPalette::WindowText), QColor(Qt::black));
        QCOMPARE(version->palette().color(QPalette::WindowText), QColor(Qt::black));
        QCOMPARE(version->palette().color(QPalette::Window), QColor(Qt::white));
        // A plain label paints its palette's window colour only when this is set; without it the
        // white checked above would never be drawn.
        QVERIFY(version->autoFillBackground());
    }

    // Every version text shows whole, centred in the background's white box;
    // measured on the label as drawn with its real font.
    void VersionTextFitsTheWhiteBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("bootloader") << "Unknown Version";
        QTest::newRow("box") << "EE4601123";
        QTest::newRow("ESC") << "1020304";
    }

    void VersionTextFitsTheWhiteBox()
    {
        QFETCH(QString, text);
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        auto* version = Control<QLabel>(window, "IDC_STATIC_VERSION");
        window.SetVersionText(text);
        // Both rectangles are in window coordinates, as the label is a direct child of the window.
        QVERIFY(geometry::RECT_VERSION_BOX.contains(version->geometry()));

        // grab() renders the label although the window was never shown, so the measurement uses
        // the pixels a user would see and not font metrics.
        const QImage shot = version->grab().toImage();
        // Both start beyond the opposite end, so the first dark column found replaces both. A grey
        // value below 128 counts as ink, which leaves out the pale edge pixels that smoothing puts
        // on the white ground.
        int first = shot.width();
        int last = -1;
        for (int x = 0; x < shot.width(); ++x)
            for (int y = 0; y < shot.height(); ++y)
                if (qGray(shot.pixel(x, y)) < 128) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        // Ink in the outermost column at either side is taken as text that was cut off. On a label
        // 100 pixels wide, ink from 1 to 98 passes, while 0 or 99 fails.
        QVERIFY2(first > 0 && last < shot.width() - 1, qPrintable(QStringLiteral("ink %1..%2").arg(first).arg(last)));
        // The ink columns are relative to the label, so its x is added to compare them with the
        // box in window coordinates. A label at x 110 with ink from 20 to 79 has its centre at 110
        // + 49.5 = 159.5; a box at 100, 120 wide, has its centre at 160. The tolerance of 2 pixels
        // takes up such halves and the uneven margins of single letters.
        const double inkCentre = version->x() + (first + last) / 2.0;
        const double boxCentre = geometry::RECT_VERSION_BOX.x() + geometry::RECT_VERSION_BOX.width() / 2.0;
        QVERIFY2(qAbs(inkCentre - boxCentre) <= 2, qPrintable(QString::number(inkCentre)));
    }

    void StartingState()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        for (const char* name :
             {"IDC_BTN_SELECT", "IDC_RADIO_BOX", "IDC_RADIO_ESC", "IDC_CHECK_REPAIR", "IDC_BTN_MIN", "IDC_BTN_CLOSE"})
            QVERIFY2(Control<QWidget>(window, name)->isEnabled(), name);
        // The captions of these three are painted with the window, so a text on the button itself
        // would be drawn a second time. AccessibleNames checks that they still have a name for a
        // screen reader.
        for (const char* name : {"IDC_RADIO_BOX", "IDC_RADIO_ESC", "IDC_CHECK_REPAIR"}) {
            auto* button = Control<QAbstractButton>(window, name);
            QVERIFY2(!button->isChecked(), name);
            QCOMPARE(button->text(), QString());
        }
        for (const char* name : {"IDC_LED_BOX", "IDC_LED_ESC", "IDC_LED_USB"})
            QVERIFY2(!Control<CLamp>(window, name)->IsOn(), name);
        // Preset to a value that differs from both expected bounds, so GetRange has to write each
        // of them for the test to pass.
        int lower = -1;
        int upper = -1;
        window.Progress().GetRange(lower, upper);
        QCOMPARE(lower, 0);
        QCOMPARE(upper, 100);
        QCOMPARE(window.Progress().GetPos(), 0);
        QCOMPARE(window.Progress().GetText(), QString());
        // Goes with the two unchecked radio buttons above: the session must not assume a target
        // before the user has chosen one.
        QCOMPARE(window.Session().Target(), TARGET_NONE);
    }

    // The first focus is on the target choice, so a Space pressed at once
    // chooses PROGRAM BOX instead of minimising the window.
    void FirstFocusOnTheTargetChoice()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* radioBox = Control<QRadioButton>(window, "IDC_RADIO_BOX");
        // For a window, focusWidget() names the child that has the focus or will get it on
        // activation. Waiting for the window to be exposed is therefore enough, and it need not be
        // active.
        QCOMPARE(window.focusWidget(), static_cast<QWidget*>(radioBox));
        QTest::keyClick(radioBox, Qt::Key_Space);
        QVERIFY(radioBox->isChecked());
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
        window.reject();
    }

    // A focused control has a frame just outside it (and its painted label)
    // that is gone once the focus moves on.
    void FocusMarkFollowsTheFocus_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("other");
        QTest::newRow("PROGRAM BOX") << "IDC_RADIO_BOX"
                                     << "IDC_BTN_SELECT";
        QTest::newRow("ESC") << "IDC_RADIO_ESC"
                             << "IDC_BTN_SELECT";
        QTest::newRow("REPAIR MODE") << "IDC_CHECK_REPAIR"
                                     << "IDC_BTN_SELECT";
        QTest::newRow("SELECT") << "IDC_BTN_SELECT"
                                << "IDC_RADIO_BOX";
        QTest::newRow("MIN") << "IDC_BTN_MIN"
                             << "IDC_RADIO_BOX";
        QTest::newRow("CLOSE") << "IDC_BTN_CLOSE"
                               << "IDC_RADIO_BOX";
    }

    // The window has to be active here, unlike in FirstFocusOnTheTargetChoice, because only then
    // does setFocus() give a control the real focus that the mark follows. `other` is a different
    // control in every row, so the focus really leaves the one under test.
    void FocusMarkFollowsTheFocus()
    {
        QFETCH(QString, name);
        QFETCH(QString, other);
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget* control = window.findChild<QWidget*>(name);
        // Two pixels left of the control and halfway down: a control at (20, 60) of 20 x 20 is
        // sampled at (18, 70). The point lies outside the control's rectangle, so a frame drawn
        // inside it would not satisfy the test.
        const QPoint onMark(control->x() - 2, control->y() + control->height() / 2);
        const QImage background(QStringLiteral(":/res/background.png"));
        // The mask drops the alpha byte, which may differ between a loaded picture and a grabbed
        // window whose colours are the same.
        const QRgb plain = background.pixel(onMark) & 0xFFFFFF;

        control->setFocus(Qt::TabFocusReason);
        // Focus change and repaint go through the event loop, so each try grabs the window again.
        // The second wait asks for the exact background colour, so a mark left behind by a missing
        // repaint fails.
        QTRY_VERIFY((window.grab().toImage().pixel(onMark) & 0xFFFFFF) != plain);
        window.findChild<QWidget*>(other)->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(window.grab().toImage().pixel(onMark) & 0xFFFFFF, plain);
        window.reject();
    }

    // These are the widgets' own accessible names, read without an accessibility interface. The
    // lamp rows contain the state as well, and with no lamp switched on each must say "not
    // connected".
    void AccessibleNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessible");
        QTest::newRow("PROGRAM BOX") << "IDC_RADIO_BOX"
                                     << "PROGRAM BOX";
        QTest::newRow("ESC") << "IDC_RADIO_ESC"
                             << "ESC";
        QTest::newRow("REPAIR MODE") << "IDC_CHECK_REPAIR"
                                     << "REPAIR MODE";
        QTest::newRow("SELECT") << "IDC_BTN_SELECT"
                                << "SELECT";
        QTest::newRow("MIN") << "IDC_BTN_MIN"
                             << "Minimise";
        QTest::newRow("CLOSE") << "IDC_BTN_CLOSE"
                               << "Close";
        QTest::newRow("progress") << "IDC_PROGRESS"
                                  << "Progress";
        QTest::newRow("box lamp") << "IDC_LED_BOX"
                                  << "Program Box Connection: not connected";
        QTest::newRow("ESC lamp") << "IDC_LED_ESC"
                                  << "ESC Connection: not connected";
        QTest::newRow("USB lamp") << "IDC_LED_USB"
                                  << "USB Connection: not connected";
    }

    void AccessibleNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, accessible);
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        QCOMPARE(window.findChild<QWidget*>(name)->accessibleName(), accessible);
    }

    // What a screen reader is told: the window by its title, the bar as a
    // progress bar with its position and text, each lamp as its connection
    // and state, and what each command does.
    void ScreenReaderSeesRolesValuesAndStates()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        // Interfaces from queryAccessibleInterface belong to Qt's cache, so the test must not
        // delete them.
        QAccessibleInterface* main = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(main);
        QCOMPARE(main->text(QAccessible::Name), QStringLiteral("Quarn Tarnvale Link V2.7"));

        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(&window.Progress());
        QCOMPARE(bar->role(), QAccessible::ProgressBar);
        QAccessibleValueInterface* value = bar->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->minimumValue().toInt(), 0);
        QCOMPARE(value->maximumValue().toInt(), 100);
        // The value interface was fetched before the change, so it must read the bar live.
        // Position and text are set separately and both are read back: the number comes from
        // SetPos and the spoken value from SetText.
        window.Progress().SetPos(42);
        window.Progress().SetText(QStringLiteral("42%"));
        QCOMPARE(value->currentValue().toInt(), 42);
        QCOMPARE(bar->text(QAccessible::Value), QStringLiteral("42%"));

        auto* lamp = Control<CLamp>(window, "IDC_LED_USB");
        QAccessibleInterface* lampInterface = QAccessible::queryAccessibleInterface(lamp);
        QCOMPARE(lampInterface->role(), QAccessible::StaticText);
        QCOMPARE(lampInterface->text(QAccessible::Name), QStringLiteral("USB Connection: not connected"));
        // The lamp is switched directly, without a worker. Going on and off again shows that the
        // name follows each change and is not fixed once at construction.
        lamp->SetOn(true);
        QCOMPARE(lampInterface->text(QAccessible::Name), QStringLiteral("USB Connection: connected"));
        lamp->SetOn(false);
        QCOMPARE(lampInterface->text(QAccessible::Name), QStringLiteral("USB Connection: not connected"));

        for (const char* name : {"IDC_CHECK_REPAIR", "IDC_BTN_SELECT", "IDC_BTN_MIN", "IDC_BTN_CLOSE"}) {
            QAccessibleInterface* control = QAccessible::queryAccessibleInterface(Control<QWidget>(window, name));
            // The length rules out an empty description or a bare word such as "Close" without
            // tying the test to a wording.
            QVERIFY2(control->text(QAccessible::Description).size() > 10, name);
        }
    }

    // REPAIR MODE and the target buttons are read as the whole rectangles that
    // take a click, with what they do; the version field has its name before
    // any version shows.
    void ScreenReaderGetsWholeButtonsAndANamedVersionField()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::pair<const char*, QAccessible::Role> buttons[] = {{"IDC_CHECK_REPAIR", QAccessible::CheckBox},
                                                                     {"IDC_RADIO_BOX", QAccessible::RadioButton},
                                                                     {"IDC_RADIO_ESC", QAccessible::RadioButton}};
        for (const auto& [name, role] : buttons) {
            auto* button = Control<QAbstractButton>(window, name);
            QAccessibleInterface* control = QAccessible::queryAccessibleInterface(button);
            QCOMPARE(control->role(), role);
            // An accessibility rectangle is in screen coordinates, so the button's corner is
            // mapped to the screen. It must cover the whole button and not just the indicator.
            QCOMPARE(control->rect(), QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
            QVERIFY2(control->text(QAccessible::Description).size() > 10, name);
            QVERIFY(control->state().checkable);
            QVERIFY(control->actionInterface());
            const bool was = button->isChecked();
            control->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            // Toggling a check box inverts it, but a radio button can only be switched on this
            // way. Both radio rows therefore expect true, the second one after the first was
            // already chosen.
            QCOMPARE(button->isChecked(), role == QAccessible::RadioButton ? true : !was);
            // The state is fetched again after the action. Its `checked` is a one-bit field, so it
            // is converted to give QCOMPARE two operands of the same type.
            QCOMPARE(bool(control->state().checked), button->isChecked());
        }

        QAccessibleInterface* version
            = QAccessible::queryAccessibleInterface(Control<QWidget>(window, "IDC_STATIC_VERSION"));
        QCOMPARE(version->text(QAccessible::Name), QStringLiteral("FIRMWARE VERSION"));
        window.SetVersionText(QStringLiteral("EE460138"));
        QCOMPARE(version->text(QAccessible::Name), QStringLiteral("FIRMWARE VERSION: EE460138"));
        QCOMPARE(version->text(QAccessible::Value), QStringLiteral("EE460138"));
        window.reject();
    }

    // Both orders are clicked so that each button is seen to release the other. Qt does this by
    // default for radio buttons of one parent.
    void RadioButtonsExcludeEachOther()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        auto* radioBox = Control<QRadioButton>(window, "IDC_RADIO_BOX");
        auto* radioEsc = Control<QRadioButton>(window, "IDC_RADIO_ESC");
        radioBox->click();
        QVERIFY(radioBox->isChecked() && !radioEsc->isChecked());
        radioEsc->click();
        QVERIFY(!radioBox->isChecked() && radioEsc->isChecked());
    }

    void BitmapButtonsShowPressedImageOnlyWhileDown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("SELECT") << "IDC_BTN_SELECT" << geometry::RECT_SELECT.size();
        QTest::newRow("MIN") << "IDC_BTN_MIN" << geometry::RECT_MIN.size();
        QTest::newRow("CLOSE") << "IDC_BTN_CLOSE" << geometry::RECT_CLOSE.size();
    }

    void BitmapButtonsShowPressedImageOnlyWhileDown()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        // findChild also filters by type, so a control of this name that is not a CBitmapButton
        // gives null and fails at the next line.
        auto* button = window.findChild<CBitmapButton*>(name);
        QVERIFY(button);
        const QImage normal = button->grab().toImage();
        // A grab is measured in device pixels, so this equality holds at a device pixel ratio of
        // 1.
        QCOMPARE(normal.size(), size);
        // setDown() changes only the look and emits no click, so the CLOSE and MIN rows neither
        // end the run nor minimise the window.
        button->setDown(true);
        const QImage pressed = button->grab().toImage();
        button->setDown(false);
        QVERIFY(pressed != normal);
        // No disabled image: a disabled button keeps its normal look.
        button->setEnabled(false);
        // This also covers the release: if the pressed picture had stayed after setDown(false),
        // the comparison would fail as well.
        QCOMPARE(button->grab().toImage(), normal);
    }

    void BackgroundIsPaintedUnderEverything()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        const QImage shot = window.grab().toImage();
        const QImage background(QStringLiteral(":/res/background.png"));
        QCOMPARE(background.size(), QSize(600, 333));
        QVERIFY(!background.hasAlphaChannel());
        // Title strip: a grey line, a white line, light blue, a dark line.
        const QRgb row0 = shot.pixel(300, 0);
        // Grey means that neighbouring channels differ by less than 16: (160, 165, 170) passes
        // with differences of 5 and a red of 160 between the limits. The later strips are checked
        // by similar bounds, so small changes to the picture's shades do not break the test.
        QVERIFY(qAbs(qRed(row0) - qGreen(row0)) < 16 && qAbs(qGreen(row0) - qBlue(row0)) < 16);
        QVERIFY(qRed(row0) > 100 && qRed(row0) < 220);
        // The u suffix matters because a masked QRgb is unsigned and QCOMPARE wants both sides of
        // one type.
        QCOMPARE(shot.pixel(300, 1) & 0xFFFFFF, 0xFFFFFFu);
        const QRgb strip = shot.pixel(300, 15);
        QVERIFY(qBlue(strip) > qRed(strip) && qBlue(strip) > 200);
        const QRgb line = shot.pixel(300, 30);
        QVERIFY(qRed(line) < 60 && qGreen(line) < 80);
        // Away from the controls the window shows the background as it is.
        for (const QPoint& point : {QPoint(300, 200), QPoint(150, 320), QPoint(580, 180)})
            QCOMPARE(shot.pixel(point) & 0xFFFFFF, background.pixel(point) & 0xFFFFFF);
    }

    void LampImagesAreRound16x16()
    {
        const QImage off(QStringLiteral(":/res/led_off.png"));
        const QImage on(QStringLiteral(":/res/led_on.png"));
        QCOMPARE(off.size(), QSize(16, 16));
        QCOMPARE(on.size(), QSize(16, 16));
        const QRgb offCentre = off.pixel(8, 9);
        const QRgb onCentre = on.pixel(8, 9);
        QVERIFY(qAbs(qRed(offCentre) - qGreen(offCentre)) < 20);
        // Green has to lead red clearly: (40, 200, 60) passes since 200 is more than 100, while a
        // grey or red lamp fails.
        QVERIFY(qGreen(onCentre) > qRed(onCentre) + 60);
        // Round: the corners are the background, alike in both.
        QCOMPARE(off.pixel(0, 0), on.pixel(0, 0));
    }

    // The points are in window coordinates and must stay inside the named control, or on bare
    // background for the first row. Moving a control in the geometry header means checking them
    // here too.
    void DragOnlyBySurface_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<bool>("moves");
        QTest::newRow("background") << QPoint(300, 170) << true;
        QTest::newRow("title text") << QPoint(100, 15) << true;
        QTest::newRow("version text") << QPoint(160, 208) << true;
        QTest::newRow("lamp") << QPoint(472, 297) << true;
        QTest::newRow("SELECT") << QPoint(40, 245) << false;
        QTest::newRow("progress bar") << QPoint(300, 247) << false;
        QTest::newRow("check box") << QPoint(28, 72) << false;
        QTest::newRow("radio button") << QPoint(28, 112) << false;
        QTest::newRow("MIN") << QPoint(530, 15) << false;
    }

    void DragOnlyBySurface()
    {
        QFETCH(QPoint, press);
        QFETCH(bool, moves);
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // childAt gives the child that a pointer at this point would hit, or null on bare
        // background, where the window itself takes the press. The rows for texts and the lamp
        // thus also cover how a press on them gets through to the window.
        QWidget* target = window.childAt(press) ? window.childAt(press) : &window;
        const QPoint local = target->mapFrom(&window, press);
        QTest::mousePress(target, Qt::LeftButton, {}, local);
        QTest::mouseMove(target, local + QPoint(40, 25));
        QTest::mouseRelease(target, Qt::LeftButton, {}, local + QPoint(40, 25));
        // The window starts at (0, 0), so a travel of (40, 25) must end at (40, 25). The whole
        // travel counts, with nothing taken off for the distance that starts the drag.
        QCOMPARE(window.pos(), moves ? QPoint(40, 25) : QPoint(0, 0));
        window.reject();
    }

    // The four entries are two commands, the separator at index 2 and the about entry. An empty
    // about text leaves out the separator too, so that the shorter menu does not end in a line.
    void SystemMenuItems()
    {
        QMenu withAbout;
        const SSystemMenu full = BuildSystemMenu(withAbout, QString::fromUtf8(IDS_ABOUTBOX));
        QVERIFY(full.minimize && full.close && full.about);
        QCOMPARE(withAbout.actions().size(), 4);
        QVERIFY(withAbout.actions().at(2)->isSeparator());
        QCOMPARE(full.about->text(), QStringLiteral("关于 QuarnForVxUpdateOnly(&A)..."));

        QMenu withoutAbout;
        const SSystemMenu bare = BuildSystemMenu(withoutAbout, QString());
        QVERIFY(!bare.about);
        QCOMPARE(withoutAbout.actions().size(), 2);
        for (QAction* action : withoutAbout.actions())
            QVERIFY(!action->isSeparator());
    }

    void SystemMenuOpensFromSurfaceAndAltSpace()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* menu = window.findChild<QMenu*>(QStringLiteral("systemMenu"));
        QVERIFY(menu);
        bool hasAbout = false;
        for (QAction* action : menu->actions())
            hasAbout = hasAbout || action->text() == QStringLiteral("关于 QuarnForVxUpdateOnly(&A)...");
        QVERIFY(hasAbout);

        // A right-click on a control is the control's own.
        auto* select = Control<QWidget>(window, "IDC_BTN_SELECT");
        // Qt passes a context menu event that a widget ignores on to its parent. The event
        // therefore has to be stopped at the button, or the window's menu would open here as well.
        QContextMenuEvent onControl(QContextMenuEvent::Mouse, QPoint(5, 5), select->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(select, &onControl);
        QVERIFY(!menu->isVisible());

        QContextMenuEvent onSurface(QContextMenuEvent::Mouse, QPoint(300, 170), window.mapToGlobal(QPoint(300, 170)));
        QCoreApplication::sendEvent(&window, &onSurface);
        QTRY_VERIFY(menu->isVisible());
        // Hidden before the next way of opening is tried; otherwise the visibility check after
        // Alt+Space would pass on the menu still open from the right-click.
        menu->hide();

        QTest::keyClick(&window, Qt::Key_Space, Qt::AltModifier);
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
        window.reject();
    }

    void AboutBox()
    {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QStringLiteral("关于 QuarnForVxUpdateOnly"));
        bool hasText = false;
        for (QLabel* label : about.findChildren<QLabel*>())
            hasText = hasText || label->text() == QStringLiteral("QuarnForVxUpdateOnly，版本 1.0");
        QVERIFY(hasText);
        // The dialog's own line stays; the second tells the package's version.
        auto* version = about.findChild<QLabel*>(QStringLiteral("packageVersion"));
        QVERIFY(version);
        QCOMPARE(version->text(), QStringLiteral("Package version " QUARN_PACKAGE_VERSION));
        // Two dots mean a version of three parts, such as 1.2.3.
        QVERIFY(QString::fromLatin1(QUARN_PACKAGE_VERSION).count(QLatin1Char('.')) == 2);
        auto* ok = about.findChild<QPushButton*>(QStringLiteral("IDOK"));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("确定"));
        QVERIFY(ok->isDefault());
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // The key goes to the dialog and not to the button: QDialog answers Return by clicking its
        // default button, which is why isDefault() is checked above.
        QTest::keyClick(&about, Qt::Key_Return);
        QCOMPARE(about.result(), int(QDialog::Accepted));
        QVERIFY(!about.isVisible());
    }

    // The two endings must give different results: the button accepts the dialog, whereas closing
    // a QDialog from outside rejects it.
    void EndingsOfTheRun_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("result");
        QTest::newRow("CLOSE") << "close" << int(QDialog::Accepted);
        QTest::newRow("window manager close") << "wm" << int(QDialog::Rejected);
    }

    void EndingsOfTheRun()
    {
        QFETCH(QString, ending);
        QFETCH(int, result);
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        QSignalSpy closing(&window, &CQuarnForVxUpdateOnlyDlg::Closing);
        int endedWith = -1;
        // exec() blocks until the run has ended, so the ending is queued first and happens inside
        // its event loop. The window is the timer's context object, so the callback cannot run
        // after the window is gone.
        QTimer::singleShot(0, &window, [&] {
            if (ending == QLatin1String("close"))
                QTest::mouseClick(Control<QWidget>(window, "IDC_BTN_CLOSE"), Qt::LeftButton);
            else
                window.close();
        });
        endedWith = window.exec();
        QCOMPARE(endedWith, result);
        QVERIFY(!window.isVisible());
        // Exactly one signal is expected, even though an ending may pass through more than one of
        // the dialog's functions.
        QCOMPARE(closing.count(), 1);
        // From now on the worker's questions are answered at once.
        QVERIFY(window.Port().IsClosing());
        QVERIFY(!window.Port().IsRepairChecked());
    }

    void MinMinimises()
    {
        auto box = UnpluggedBox();
        CTestWindow window(*box, m_clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(Control<QWidget>(window, "IDC_BTN_MIN"), Qt::LeftButton);
        // The window system may apply the new state later, so it is waited for. A minimised window
        // is still running, hence the reject() afterwards.
        QTRY_VERIFY(window.windowState() & Qt::WindowMinimized);
        window.reject();
    }
};

// Makes the main function with a QApplication, which widgets need. The .moc include below is
// required because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
