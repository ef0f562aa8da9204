// The window's handlers against the session: SELECT with its three refusals
// and its acceptance, the two radio buttons, REPAIR MODE, the link-state codes
// and the lamp and version display. No worker runs: the tests set the
// session's fields through CSessionTestAccess, or run monitor steps on their
// own thread against the emulated box on the virtual clock.

#include "SessionTestAccess.h"
#include "TestWindow.h"

#include "emulator/EmulatedBox.h"
#include "emulator/TempFolder.h"
#include "emulator/UpdateFileWriter.h"
#include "monitor/SelectCheck.h"
#include "ui/ApplicationCaption.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quarn;
using namespace quarn::test;

namespace {
// A pending update locks these four controls. MIN and CLOSE are left out because they stay enabled
// during an update, which SelectAccepted checks separately.
const char* const CONTROLS_OF_AN_UPDATE[] = {"IDC_BTN_SELECT", "IDC_RADIO_BOX", "IDC_RADIO_ESC", "IDC_CHECK_REPAIR"};
// The version text that an emulated box in its default configuration yields once its ESC is
// identified. RefreshLinkDisplay first checks that the session really holds it.
const char* const VERSION_OF_EMULATED_ESC = "1020304";
} // namespace

// QtTest runs init() and cleanup() around each data row, not just around each test function, so no
// lamp, flag or recorded message box carries over from one row to the next.
class HandlersTest : public QObject {
    Q_OBJECT

private:
    // Each object is built on the ones declared before it: the box on the clock, the window on
    // both. Replacing or destroying one therefore has to start with the window.
    std::unique_ptr<CVirtualClock> m_pClock;
    std::unique_ptr<CEmulatedBox> m_pBox;
    std::unique_ptr<CTestWindow> m_pWindow;

    // Looks the window up on each call instead of keeping a reference, because
    // RefusalOfABoxInItsBootloaderPointsAtRepairMode replaces the window in the middle of a test.
    CTestWindow& Window() { return *m_pWindow; }
    CSession& Session() { return m_pWindow->Session(); }
    // A short-lived wrapper around the session. What is set through it lands in the session
    // itself, so a later State() or Session() call reads it back.
    CSessionTestAccess State() { return CSessionTestAccess(Session()); }
    CLamp* Lamp(const char* name) { return Control<CLamp>(Window(), name); }
    QString VersionShown() { return Control<QLabel>(Window(), "IDC_STATIC_VERSION")->text(); }

    // Monitor steps on this thread until the link state is `state`.
    bool StepUntil(std::uint8_t state)
    {
        // The cycle runs before the comparison, so at least one step is made even if the state
        // already matches. The limit of 30 turns a state that is never reached into a failed check
        // instead of an endless loop.
        for (int step = 0; step < 30; ++step) {
            Session().MonitorCycle();
            if (Session().LinkState() == state)
                return true;
        }
        return false;
    }

    // Writes the lamps directly, past the session, so that a test can start from a display that
    // differs from the one it expects.
    void SetLampsOn(bool usb, bool box, bool esc)
    {
        Lamp("IDC_LED_USB")->SetOn(usb);
        Lamp("IDC_LED_BOX")->SetOn(box);
        Lamp("IDC_LED_ESC")->SetOn(esc);
    }

    // One digit per lamp in the order USB, box, ESC: "101" means USB and ESC lit and the box lamp
    // dark. A mismatch in QCOMPARE then shows all three lamps at once.
    QString Lamps() const
    {
        QString shown;
        for (const char* name : {"IDC_LED_USB", "IDC_LED_BOX", "IDC_LED_ESC"})
            shown += Control<CLamp>(*m_pWindow, name)->IsOn() ? QLatin1Char('1') : QLatin1Char('0');
        return shown;
    }

private slots:
    void init()
    {
        m_pClock = std::make_unique<CVirtualClock>();
        m_pBox = std::make_unique<CEmulatedBox>(*m_pClock);
        m_pWindow = std::make_unique<CTestWindow>(*m_pBox, *m_pClock);
    }

    void cleanup()
    {
        // Reverse order of init(): the window goes while the box and the clock it was built on
        // still exist, and the box goes before its clock.
        m_pWindow.reset();
        m_pBox.reset();
        m_pClock.reset();
    }

    // The rows also fix the order of the checks. A closed link wins over everything, even link
    // state 2; a missing identification comes next; the age of the box is looked at last.
    void SelectRefusals_data()
    {
        QTest::addColumn<bool>("boxOpen");
        QTest::addColumn<int>("linkState");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("tooOld");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        const QString programName = ApplicationCaption();
        // The dialog's own words, and a line that tells what they mean.
        const QString noBox = QStringLiteral("error handle\nNo programming box was found.");
        QTest::newRow("no box") << false << 0 << 2 << false << noBox << programName << int(QMessageBox::NoIcon);
        QTest::newRow("no box, even if identified before")
            << false << 2 << 1 << false << noBox << programName << int(QMessageBox::NoIcon);
        // The same words, and below them the way forward from what the
        // window knows.
        const QString notIdentified = QStringLiteral("Device Connection Error!\n");
        QTest::newRow("box open, no target chosen")
            << true << 1 << 0 << false
            << notIdentified + QStringLiteral("No device is chosen: choose PROGRAM BOX or ESC.") << CAPTION_QUARN
            << int(QMessageBox::Critical);
        QTest::newRow("box open, ESC not identified")
            << true << 1 << 2 << false
            << notIdentified + QStringLiteral("The ESC has not been identified yet: wait until its lamp is green.")
            << CAPTION_QUARN << int(QMessageBox::Critical);
        // The box is marked too old here as well, yet the text is about identification: the age
        // only counts once the link state is 2.
        QTest::newRow("box open, link state 0") << true << 0 << 1 << true
                                                << notIdentified
                + QStringLiteral("The programming box has not been identified yet: wait until its lamp is green.")
                                                << CAPTION_QUARN << int(QMessageBox::Critical);
        QTest::newRow("ESC identified, box too old")
            << true << 2 << 2 << true << TEXT_BOX_TOO_OLD << CAPTION_WARNING << int(QMessageBox::Warning);
    }

    void SelectRefusals()
    {
        QFETCH(bool, boxOpen);
        QFETCH(int, linkState);
        QFETCH(int, target);
        QFETCH(bool, tooOld);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        // Pins the value that the data rows took from ApplicationCaption(). Without this line the
        // caption would only be compared with the output of the same function.
        QVERIFY(ApplicationCaption() == QStringLiteral("HandlersTest"));
        // The link is opened for real on the emulated box, not by setting a field. No monitor step
        // runs in this test, so in the other rows the link stays closed.
        if (boxOpen)
            QVERIFY(Session().Link().OpenBox());
        State().SetLinkState(std::uint8_t(linkState));
        // The identified target is set equal to the chosen one, so no row is refused because the
        // two differ.
        State().SetIdentifiedTarget(std::uint8_t(target));
        State().SetTarget(std::uint8_t(target));
        State().SetBoxTooOld(tooOld);
        // An accepted SELECT sets the bar to 0 with an empty text, so 40 and "40%" still standing
        // after the click prove that the handler stopped before that point.
        Window().Progress().SetPos(40);
        Window().Progress().SetText(QStringLiteral("40%"));

        QTest::mouseClick(Control<QWidget>(Window(), "IDC_BTN_SELECT"), Qt::LeftButton);

        // The test window records each message box in m_boxes, so the size check also catches a
        // second message following the first.
        QCOMPARE(Window().m_boxes.size(), std::size_t(1));
        QCOMPARE(Window().m_boxes[0].text, text);
        QCOMPARE(Window().m_boxes[0].caption, caption);
        QCOMPARE(int(Window().m_boxes[0].icon), icon);
        // A refusal leaves everything as it was.
        QVERIFY(!Session().IsUpdateRequested());
        for (const char* name : CONTROLS_OF_AN_UPDATE)
            QVERIFY2(Control<QWidget>(Window(), name)->isEnabled(), name);
        QCOMPARE(Window().Progress().GetPos(), 40);
        QCOMPARE(Window().Progress().GetText(), QStringLiteral("40%"));
        QCOMPARE(Session().Target(), std::uint8_t(target));
    }

    // The demo is the same program under another file name: it names itself
    // as the program does, and its boxes carry the program's caption.
    void CaptionIsTheApplicationsName()
    {
        // The application name belongs to the whole process. It is put back right after the click
        // and before the comparisons, because a failing QCOMPARE returns at once and would leave
        // the changed name to the tests that follow.
        const QString fileName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QString::fromLatin1(PROGRAM_NAME));
        // No box has been opened, so this click ends in the refusal for a missing box, which is
        // the one that carries the program's own caption.
        QTest::mouseClick(Control<QWidget>(Window(), "IDC_BTN_SELECT"), Qt::LeftButton);
        QCoreApplication::setApplicationName(fileName);
        QCOMPARE(Window().m_boxes.size(), std::size_t(1));
        QCOMPARE(Window().m_boxes[0].caption, QStringLiteral("QuarnForVxUpdateOnly"));
    }

    void SelectAccepted_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("tooOld");
        QTest::newRow("ESC") << 2 << false;
        QTest::newRow("program box") << 1 << false;
        // Counterpart of the refusal row "ESC identified, box too old": an old box blocks the
        // update of an ESC, but not the update of the box itself.
        QTest::newRow("program box although too old for ESCs") << 1 << true;
    }

    void SelectAccepted()
    {
        QFETCH(int, target);
        QFETCH(bool, tooOld);
        QVERIFY(Session().Link().OpenBox());
        State().SetLinkState(LINK_IDENTIFIED);
        State().SetIdentifiedTarget(std::uint8_t(target));
        State().SetTarget(std::uint8_t(target));
        State().SetBoxTooOld(tooOld);
        // What a finished load leaves on the bar. Accepting the next update has to clear both the
        // position and the text.
        Window().Progress().SetPos(100);
        Window().Progress().SetText(QStringLiteral("Successfully Loaded File"));

        QTest::mouseClick(Control<QWidget>(Window(), "IDC_BTN_SELECT"), Qt::LeftButton);

        QVERIFY(Window().m_boxes.empty());
        QCOMPARE(Window().Progress().GetPos(), 0);
        QCOMPARE(Window().Progress().GetText(), QString());
        for (const char* name : CONTROLS_OF_AN_UPDATE)
            QVERIFY2(!Control<QWidget>(Window(), name)->isEnabled(), name);
        QVERIFY(Control<QWidget>(Window(), "IDC_BTN_MIN")->isEnabled());
        QVERIFY(Control<QWidget>(Window(), "IDC_BTN_CLOSE")->isEnabled());
        // The click only raises the request. The file dialog and the load belong to WorkerCycle(),
        // which this test does not call.
        QVERIFY(Session().IsUpdateRequested());
        // The handler neither chose a file nor talked to the box.
        QVERIFY(Window().m_questions.empty());
    }

    void ControlsComeBackOnlyAfterTheStartFlagIsCleared()
    {
        QVERIFY(Session().Link().OpenBox());
        State().SetLinkState(LINK_IDENTIFIED);
        State().SetIdentifiedTarget(TARGET_ESC);
        State().SetTarget(TARGET_ESC);
        QTest::mouseClick(Control<QWidget>(Window(), "IDC_BTN_SELECT"), Qt::LeftButton);
        QVERIFY(Session().IsUpdateRequested());

        // The worker asks for the controls, then clears the flag.
        Window().EnableAfterUpdate();
        // Several rounds of events, so that whatever the call above has queued is handled. The
        // request flag is still set, and the controls must stay locked for that long.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        for (const char* name : CONTROLS_OF_AN_UPDATE)
            QVERIFY2(!Control<QWidget>(Window(), name)->isEnabled(), name);
        // Its turn: the dialog is cancelled, the controls asked for, the flag cleared.
        Session().WorkerCycle();
        // The flag is already down when WorkerCycle() returns, whereas the controls are polled for
        // with QTRY, which keeps the window's events running until they are enabled.
        QVERIFY(!Session().IsUpdateRequested());
        for (const char* name : CONTROLS_OF_AN_UPDATE)
            QTRY_VERIFY2(Control<QWidget>(Window(), name)->isEnabled(), name);
    }

    // A request of 1 appears only when the target changes while the link state is 2. From state 0
    // or 1 the value stays 3, the same as in the two rows where the click changes nothing.
    void RadioButtons_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<int>("targetBefore");
        QTest::addColumn<int>("linkState");
        QTest::addColumn<int>("targetAfter");
        QTest::addColumn<int>("requestAfter");
        QTest::addColumn<bool>("changes");
        QTest::newRow("ESC while the box is identified") << "IDC_RADIO_ESC" << 1 << 2 << 2 << 1 << true;
        QTest::newRow("box while the ESC is identified") << "IDC_RADIO_BOX" << 2 << 2 << 1 << 1 << true;
        QTest::newRow("ESC with only the box connected") << "IDC_RADIO_ESC" << 0 << 1 << 2 << 3 << true;
        QTest::newRow("box with nothing connected") << "IDC_RADIO_BOX" << 0 << 0 << 1 << 3 << true;
        QTest::newRow("ESC already chosen") << "IDC_RADIO_ESC" << 2 << 2 << 2 << 3 << false;
        QTest::newRow("box already chosen") << "IDC_RADIO_BOX" << 1 << 1 << 1 << 3 << false;
    }

    void RadioButtons()
    {
        QFETCH(QString, radio);
        QFETCH(int, targetBefore);
        QFETCH(int, linkState);
        QFETCH(int, targetAfter);
        QFETCH(int, requestAfter);
        QFETCH(bool, changes);
        State().SetTarget(std::uint8_t(targetBefore));
        State().SetLinkState(std::uint8_t(linkState));
        // Starts at 1 so that the reset to 0 on a change of target can be told from a phase that
        // was left alone.
        State().SetProbePhase(1);
        Window().Progress().SetPos(70);
        Window().Progress().SetText(QStringLiteral("70%"));
        Control<QLabel>(Window(), "IDC_STATIC_VERSION")->setText(QStringLiteral("1020304"));
        SetLampsOn(true, true, true);

        Window().findChild<QRadioButton*>(radio)->click();

        QCOMPARE(int(Session().Target()), targetAfter);
        QCOMPARE(int(State().LinkStateRequest()), requestAfter);
        // The handler does not touch the link state itself, even when it files a request to leave
        // the identified state. In the first row the state is still 2 after the click while the
        // request is 1.
        QCOMPARE(int(Session().LinkState()), linkState);
        QCOMPARE(int(State().ProbePhase()), changes ? 0 : 1);
        QCOMPARE(Window().Progress().GetPos(), changes ? 0 : 70);
        QCOMPARE(Window().Progress().GetText(), changes ? QString() : QStringLiteral("70%"));
        // The box and ESC lamps go grey at once; USB lamp and version text
        // wait for the worker.
        QCOMPARE(Lamps(), changes ? QStringLiteral("100") : QStringLiteral("111"));
        QCOMPARE(VersionShown(), QStringLiteral("1020304"));
    }

    // The request follows the same rule as for the radio buttons: 1 from the identified state,
    // otherwise 3.
    void RepairMode_data()
    {
        QTest::addColumn<int>("linkState");
        QTest::addColumn<int>("requestAfter");
        QTest::newRow("identified") << 2 << 1;
        QTest::newRow("box connected") << 1 << 3;
        QTest::newRow("nothing") << 0 << 3;
    }

    void RepairMode()
    {
        QFETCH(int, linkState);
        QFETCH(int, requestAfter);
        State().SetTarget(TARGET_ESC);
        State().SetLinkState(std::uint8_t(linkState));
        State().SetProbePhase(1);
        Window().Progress().SetPos(30);
        Window().Progress().SetText(QStringLiteral("30%"));
        SetLampsOn(true, false, true);
        auto* repair = Control<QCheckBox>(Window(), "IDC_CHECK_REPAIR");
        // The click below toggles, so it ticks the box only if it starts unticked.
        QVERIFY(!Window().Port().IsRepairChecked());

        repair->click();

        QVERIFY(repair->isChecked());
        QVERIFY(Window().Port().IsRepairChecked());
        QCOMPARE(int(State().LinkStateRequest()), requestAfter);
        QCOMPARE(int(Session().Target()), int(TARGET_ESC));
        // Toggling REPAIR MODE keeps the probe phase, unlike a change of target, which sets it
        // back to 0.
        QCOMPARE(int(State().ProbePhase()), 1);
        QCOMPARE(Window().Progress().GetPos(), 0);
        QCOMPARE(Window().Progress().GetText(), QString());
        QCOMPARE(Lamps(), QStringLiteral("100"));

        // The second click checks the way back: the port has to follow the check box when it is
        // unticked too.
        repair->click();
        QVERIFY(!Window().Port().IsRepairChecked());
    }

    void RefreshLinkDisplay_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("lamps"); // USB, box, ESC
        QTest::addColumn<bool>("showsVersion");
        // Below the identified state the target makes no difference to the display, so both states
        // are crossed with all three targets. With the three rows after the loop that makes nine.
        for (int target = 0; target <= 2; ++target) {
            const QByteArray suffix = " target " + QByteArray::number(target);
            QTest::newRow("no box" + suffix) << 0 << target << "000" << false;
            QTest::newRow("box connected" + suffix) << 1 << target << "100" << false;
        }
        // Only target 1 lights the box lamp. With no target chosen, an identified link is shown on
        // the ESC lamp, just as for target 2.
        QTest::newRow("identified, no target") << 2 << 0 << "101" << true;
        QTest::newRow("identified box") << 2 << 1 << "110" << true;
        QTest::newRow("identified ESC") << 2 << 2 << "101" << true;
    }

    void RefreshLinkDisplay()
    {
        QFETCH(int, state);
        QFETCH(int, target);
        QFETCH(QString, lamps);
        QFETCH(bool, showsVersion);
        // A real identification, so the session holds a real version text.
        Session().SelectTarget(TARGET_ESC);
        QVERIFY(StepUntil(LINK_IDENTIFIED));
        QCOMPARE(Session().VersionText(), std::string(VERSION_OF_EMULATED_ESC));
        // Neither an expected version nor an empty text, so the refresh has to write the label in
        // every row, if only to clear it.
        Control<QLabel>(Window(), "IDC_STATIC_VERSION")->setText(QStringLiteral("stale"));
        // Starts each row from a wrong display: state 0 expects "000" and begins with all lamps
        // lit, while states 1 and 2 expect lit lamps and begin with all dark.
        SetLampsOn(state == 0, state == 0, state == 0);

        // Set only after the real identification. The session has received a version by then, so
        // the empty label expected for states 0 and 1 is due to the link state.
        State().SetLinkState(std::uint8_t(state));
        State().SetTarget(std::uint8_t(target));
        Window().RefreshLinkDisplay();

        QCOMPARE(Lamps(), lamps);
        QCOMPARE(VersionShown(), showsVersion ? QString::fromLatin1(VERSION_OF_EMULATED_ESC) : QString());
    }

    void RefreshWithUnknownStateChangesNothing()
    {
        // 3 is the first value above the identified state and 255 the largest a std::uint8_t
        // holds, so the cast below changes none of them.
        for (int state : {3, 7, 255}) {
            // "101" is also what an identified ESC shows, so the lamps alone could not reveal a
            // refresh done as for state 2. The text "kept" would be overwritten by one.
            SetLampsOn(true, false, true);
            Control<QLabel>(Window(), "IDC_STATIC_VERSION")->setText(QStringLiteral("kept"));
            State().SetLinkState(std::uint8_t(state));
            Window().RefreshLinkDisplay();
            QCOMPARE(Lamps(), QStringLiteral("101"));
            QCOMPARE(VersionShown(), QStringLiteral("kept"));
        }
    }

    void LinkStateCodes()
    {
        // The state changes but nothing is refreshed yet, so the lamps stay at "000". An unknown
        // code that refreshed by mistake would turn them to "100".
        State().SetLinkState(LINK_BOX_OPEN);
        // 1, 3 and -1 lie right beside the two codes that are handled, 0 and 2, and so catch a
        // comparison by range instead of by value.
        for (int code : {1, 3, -1, 99, 1124}) {
            QCOMPARE(Window().OnLinkState(code, 0), 0);
            QCOMPARE(Lamps(), QStringLiteral("000"));
            QVERIFY(Window().m_boxes.empty());
        }
        QCOMPARE(Window().OnLinkState(LINK_CODE_REFRESH, 0), 0);
        QCOMPARE(Lamps(), QStringLiteral("100"));
        QCOMPARE(Window().OnLinkState(LINK_CODE_BOX_TOO_OLD, 0), 0);
        QCOMPARE(Window().m_boxes.size(), std::size_t(1));
        QCOMPARE(Window().m_boxes[0].text, QString::fromLatin1(TEXT_BOX_TOO_OLD));
        QCOMPARE(Window().m_boxes[0].caption, QString::fromLatin1(CAPTION_WARNING));
        QCOMPARE(Window().m_boxes[0].icon, QMessageBox::Warning);
    }

    // A box that sits in its bootloader, with PROGRAM BOX chosen and REPAIR
    // MODE unticked: the monitor tries to bring its application back, the
    // box comes back in its bootloader, and SELECT says what to do.
    void RefusalOfABoxInItsBootloaderPointsAtRepairMode()
    {
        SEmulatedBoxConfig config;
        config.startInBootloader = true;
        // The window has to go first: assigning the new box destroys the old one, on which this
        // window was built. The clock is kept and serves the new pair.
        m_pWindow.reset();
        m_pBox = std::make_unique<CEmulatedBox>(*m_pClock, config);
        m_pWindow = std::make_unique<CTestWindow>(*m_pBox, *m_pClock);
        Control<QRadioButton>(Window(), "IDC_RADIO_BOX")->click();
        // Worker cycles, whose pauses let the box restart on the virtual clock.
        for (int cycle = 0; cycle < 12 || !Session().Link().IsOpen(); ++cycle) {
            QVERIFY(cycle < 30);
            Session().WorkerCycle();
        }
        // Makes sure that the refusal below comes from a box that is open but not identified.
        QVERIFY(Session().LinkState() != LINK_IDENTIFIED);

        QTest::mouseClick(Control<QWidget>(Window(), "IDC_BTN_SELECT"), Qt::LeftButton);

        QCOMPARE(Window().m_boxes.size(), std::size_t(1));
        QCOMPARE(Window().m_boxes[0].text,
                 QStringLiteral("Device Connection Error!\nThe programming box answers only in its bootloader: "
                                "choose PROGRAM BOX, tick REPAIR MODE and load its firmware."));
        QVERIFY(!Session().IsUpdateRequested());
    }

    // The worker posts code 2 at every cycle while the box is too old and
    // no ESC answers. One warning is up at a time; once dismissed it comes
    // back only after the user changed the target or REPAIR MODE, or
    // plugged the box in again.
    void OneBoxTooOldWarningAtATime_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("warnsAgain");
        QTest::newRow("nothing changed") << "none" << false;
        QTest::newRow("the chosen target clicked again") << "same target" << false;
        QTest::newRow("other target") << "target" << true;
        QTest::newRow("REPAIR MODE toggled") << "repair" << true;
        QTest::newRow("box plugged in again") << "replug" << true;
    }

    void OneBoxTooOldWarningAtATime()
    {
        QFETCH(QString, change);
        QFETCH(bool, warnsAgain);
        // Fixes the starting point for all rows: ESC chosen and REPAIR MODE ticked. The row
        // "target" then really moves to the box, and the row "repair" unticks.
        Control<QRadioButton>(Window(), "IDC_RADIO_ESC")->click();
        Control<QCheckBox>(Window(), "IDC_CHECK_REPAIR")->click();
        // While the box is up, its own modal loop handles the codes that the
        // worker goes on posting.
        int codesWhileUp = 0;
        // Runs while a message box is up and re-enters the handler from inside its own call. The
        // counter is shared by all levels, so even if a nested code opened another box, no more
        // than three codes would be posted.
        Window().m_onBox = [&] {
            while (codesWhileUp < 3) {
                ++codesWhileUp;
                Window().OnLinkState(LINK_CODE_BOX_TOO_OLD, 0);
            }
        };
        Window().OnLinkState(LINK_CODE_BOX_TOO_OLD, 0);
        QCOMPARE(codesWhileUp, 3);
        QCOMPARE(Window().m_boxes.size(), std::size_t(1));
        QCOMPARE(Window().m_boxes[0].text, QString::fromLatin1(TEXT_BOX_TOO_OLD));
        // The callback refers to a local variable of this test, while the window lives on until
        // cleanup(). It must also not post codes during the boxes that may follow.
        Window().m_onBox = nullptr;

        // Dismissed: the next cycle's code.
        Window().OnLinkState(LINK_CODE_BOX_TOO_OLD, 0);
        // Dismissing the warning does not arm it again; one of the changes below has to happen
        // first.
        QCOMPARE(Window().m_boxes.size(), std::size_t(1));

        if (change == QLatin1String("same target"))
            Control<QRadioButton>(Window(), "IDC_RADIO_ESC")->click();
        else if (change == QLatin1String("target"))
            Control<QRadioButton>(Window(), "IDC_RADIO_BOX")->click();
        else if (change == QLatin1String("repair"))
            Control<QCheckBox>(Window(), "IDC_CHECK_REPAIR")->click();
        else if (change == QLatin1String("replug")) {
            // A replug as the window sees it: the link state drops to none and comes back to box
            // open, with a refresh code for each step.
            for (const std::uint8_t state : {LINK_NONE, LINK_BOX_OPEN}) {
                State().SetLinkState(state);
                Window().OnLinkState(LINK_CODE_REFRESH, 0);
            }
        }
        Window().OnLinkState(LINK_CODE_BOX_TOO_OLD, 0);
        // The count includes the first warning, so 2 means exactly one new box.
        QCOMPARE(Window().m_boxes.size(), std::size_t(warnsAgain ? 2 : 1));
    }

    // CLOSE during a load: the window stays, with its closing note, until
    // the loaded ESC has been identified again or the message that it was
    // not has been read; that message drops the close, as a failure does.
    void ClosingDuringALoadWaitsForTheRestartWatch_data()
    {
        QTest::addColumn<bool>("escStarts");
        QTest::newRow("ESC starts its new firmware") << true;
        QTest::newRow("ESC stays in its loader") << false;
    }

    void ClosingDuringALoadWaitsForTheRestartWatch()
    {
        QFETCH(bool, escStarts);
        CTempFolder files;
        // A single data frame is enough for the load to succeed in both rows. The end frame, added
        // only when escStarts is set, decides whether the ESC is identified again afterwards.
        std::vector<std::vector<std::uint8_t>> frames = {VxDataFrame(0, std::vector<std::uint8_t>{0xD9, 0x3A, 0x11})};
        if (escStarts)
            frames.push_back(VxEndFrame());
        // Queued as the answer to the file dialog, which opens only in the worker's turn further
        // down. The temporary folder is a local of the whole test, so the file still exists then.
        Window().m_answers.push_back(QString::fromStdString(files.WriteFile("esc.vx", VxText(frames))));
        QSignalSpy closing(&Window(), &CQuarnForVxUpdateOnlyDlg::Closing);
        auto* note = Control<QLabel>(Window(), "closingNote");
        Control<QRadioButton>(Window(), "IDC_RADIO_ESC")->click();
        QVERIFY(StepUntil(LINK_IDENTIFIED));
        QTest::mouseClick(Control<QWidget>(Window(), "IDC_BTN_SELECT"), Qt::LeftButton);
        // The update counts as running from the accepted click on, before the worker has done
        // anything, so the CLOSE that follows already falls within a load.
        QVERIFY(Window().IsUpdateRunning());
        QTest::mouseClick(Control<QWidget>(Window(), "IDC_BTN_CLOSE"), Qt::LeftButton);
        // isHidden() tells whether the label itself was hidden. isVisible() would also depend on
        // the window being shown, which this test never does.
        QVERIFY(!note->isHidden());

        // The worker's turn with the update, on this thread.
        Session().WorkerCycle();
        QCOMPARE(Session().LastOutcome().result, EUpdateResult::Loaded);
        QTRY_VERIFY(Control<QWidget>(Window(), "IDC_BTN_SELECT")->isEnabled());
        QCOMPARE(Window().Progress().GetText(), QStringLiteral("Successfully Loaded File"));
        // The controls are back and the load has succeeded, yet the window must not close before
        // the restart watch has reached its result.
        QCOMPARE(closing.count(), 0);
        QVERIFY(!note->isHidden());
        QVERIFY(note->text().startsWith(QStringLiteral("The file was loaded.")));

        // The restart watch: 10 s of monitor cycles on the virtual clock.
        for (int cycle = 0; cycle < 40 && closing.isEmpty() && Window().m_boxes.empty(); ++cycle) {
            Session().WorkerCycle();
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        if (escStarts) {
            QVERIFY(Window().m_boxes.empty());
            QCOMPARE(Session().LinkState(), LINK_IDENTIFIED);
            QCOMPARE(closing.count(), 1);
            QCOMPARE(Window().Progress().GetText(), QStringLiteral("Successfully Loaded File"));
            return;
        }
        QCOMPARE(Window().m_boxes.size(), std::size_t(1));
        QVERIFY(Window().m_boxes[0].text.startsWith(
            QStringLiteral("The file was loaded, but the ESC has not been identified again since.\n")));
        QCOMPARE(closing.count(), 0);
        QVERIFY(note->isHidden());
        // The close request is withdrawn together with the note, so the window stays open and
        // usable after the message.
        QVERIFY(!Window().Port().IsClosing());
        // The bar no longer says a success, to the eye or to a screen reader.
        const QString notBack = QStringLiteral("Loaded, but the ESC was not seen again");
        QCOMPARE(Window().Progress().GetText(), notBack);
        QTRY_COMPARE(Window().Progress().accessibleDescription(), notBack);
    }

    void SelectOnABoxThatCannotBeOpened()
    {
        // A device that is listed as a box but refuses to open. Its bus path and its reason for
        // refusal both reappear in the message expected below.
        SEmulatedDevice refused;
        refused.isBox = true;
        refused.busPath = "1-1";
        refused.failOpen = true;
        refused.openRefusal = EOpenRefusal::Denied;
        m_pBox->SetDevices({refused});
        // Lets the monitor find the device and fail to open it, so that SELECT can name the cause
        // instead of saying that no box was found.
        for (int cycle = 0; cycle < 4; ++cycle)
            Session().MonitorCycle();
        QCoreApplication::processEvents();
        QCOMPARE(Lamps(), QStringLiteral("000"));

        QTest::mouseClick(Control<QWidget>(Window(), "IDC_BTN_SELECT"), Qt::LeftButton);

        QCOMPARE(Window().m_boxes.size(), std::size_t(1));
        QCOMPARE(Window().m_boxes[0].text,
                 QStringLiteral("error handle\nThe programming box at USB 1-1 was found but cannot be opened: "
                                "permission denied.\nInstall the udev rule and replug the box, or add yourself to "
                                "the group plugdev (README, \"Using a real programming box on Linux\")."));
        QCOMPARE(Window().m_boxes[0].caption, ApplicationCaption());
        QVERIFY(!Session().IsUpdateRequested());
        QCOMPARE(Lamps(), QStringLiteral("000"));
    }

    void MonitorStepsReachTheDisplay()
    {
        // The worker's path: each state change posts code 0, handled on the
        // window's thread; a box below the minimum posts code 2 as well.
        m_pBox->Config().boxVersion = {0x46, 0x01, 0x25};
        Session().SelectTarget(TARGET_ESC);
        // The steps run on this thread and return before the posted codes are handled, so the
        // lamps are awaited with QTRY, which lets the window process its events.
        QVERIFY(StepUntil(LINK_BOX_OPEN));
        QTRY_COMPARE(Lamps(), QStringLiteral("100"));
        QVERIFY(StepUntil(LINK_IDENTIFIED));
        QTRY_COMPARE(Lamps(), QStringLiteral("101"));
        QCOMPARE(VersionShown(), QString::fromLatin1(VERSION_OF_EMULATED_ESC));
        // The monitor steps may post the code for an old box more than once, but only one warning
        // is expected. The old box does not keep the ESC from being identified either, as the
        // lamps above show.
        QTRY_COMPARE(Window().m_boxes.size(), std::size_t(1));
        QCOMPARE(Window().m_boxes[0].text, QString::fromLatin1(TEXT_BOX_TOO_OLD));

        m_pBox->Unplug();
        QVERIFY(StepUntil(LINK_NONE));
        QTRY_COMPARE(Lamps(), QStringLiteral("000"));
        // No waiting is needed here, because the refresh that turned the lamps off also cleared
        // the version text.
        QCOMPARE(VersionShown(), QString());
    }
};

// The class with Q_OBJECT is declared in this .cpp file, so the moc output has to be included
// below it; otherwise its meta-object code would be missing at link time.
QTEST_MAIN(HandlersTest)
#include "HandlersTest.moc"
