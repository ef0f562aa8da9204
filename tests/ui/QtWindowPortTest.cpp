// The Qt side of the worker's requests: the file filter and default
// extension, requests carried out on the window's thread in the order made
// while the worker waits for each, REPAIR MODE read without waiting, and the
// closing window that answers everything at once.

#include "PaintCounter.h"
#include "SessionTestAccess.h"
#include "TestWindow.h"

#include "emulator/EmulatedBox.h"
#include "ui/ApplicationCaption.h"
#include "ui/FileFilter.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace quarn;
using namespace quarn::test;

// Every test gets a fresh box and window from init(), and cleanup() destroys both, so scripted
// answers and recorded boxes never pass from one test to the next. The test's own thread is the
// window's thread; a std::thread plays the worker.
class QtWindowPortTest : public QObject, private CWindowRig {
    Q_OBJECT

private:
    CWindowPort& Port() { return m_pWindow->Port(); }

    // Runs `work` on a thread of its own, as the worker would, serving the
    // window's events until it is done.
    void OnWorker(const std::function<void()>& work)
    {
        // Written by the worker and read by the window's thread, hence atomic.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        // The macro runs the event loop between its checks, which is what lets a waiting port call
        // be carried out. Joining straight away would block this thread while the worker waits for
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        worker.join();
    }

private slots:
    // Qt Test calls this before each test function and again for each data row.
    void init() { MakeWindow(); }

    void cleanup() { CloseWindow(); }

    // The input is pairs of label and pattern separated by bars; Qt wants each label with its
    // patterns in brackets, and double semicolons between the filters.
    void FilterConversion_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("converted");
        // The pattern *.* turns into *, since as a Qt wildcard *.* matches only names that contain
        // a dot.
        QTest::newRow("vx") << "Update Files (*.vx)|*.vx|All Files (*.*)|*.*|"
                            << "Update Files (*.vx);;All Files (*)";
        QTest::newRow("upd") << "Hex Files (*.upd)|*.upd|All Files (*.*)|*.*|"
                             << "Hex Files (*.upd);;All Files (*)";
        QTest::newRow("hex") << "Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|"
                             << "Hex Files (*.hex);;All Files (*)";
        // A label without brackets gets its patterns appended, with the semicolon turned into the
        // space Qt expects.
        QTest::newRow("several patterns, no brackets, no closing bar") << "Firmware|*.vx;*.upd"
                                                                       << "Firmware (*.vx *.upd)";
        QTest::newRow("empty") << ""
                               << "";
    }

    void FilterConversion()
    {
        QFETCH(QString, filter);
        QFETCH(QString, converted);
        QCOMPARE(ConvertFileFilter(filter.toStdString()), converted);
    }

    // The dialog is never opened: it is configured as for the user, and selectedFiles() then tells
    // what a typed name resolves to.
    void TypedNameGetsTheDefaultExtension()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // An empty file is enough, as only its name matters here.
        QFile file(folder.filePath(QStringLiteral("esc.vx")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QFileDialog dialog(nullptr, QString(), folder.path());
        // Qt's own dialog, so that selecting and reading back work on its widgets without the
        // platform's dialog.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        ConfigureOpenDialog(dialog, ConvertFileFilter("Update Files (*.vx)|*.vx|All Files (*.*)|*.*|"),
                            QStringLiteral("vx"));
        QCOMPARE(dialog.nameFilters(),
                 QStringList({QStringLiteral("Update Files (*.vx)"), QStringLiteral("All Files (*)")}));
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
        // The name has no dot, so the default suffix is appended: esc becomes esc.vx.
        dialog.selectFile(QStringLiteral("esc"));
        QCOMPARE(dialog.selectedFiles(), QStringList(folder.filePath(QStringLiteral("esc.vx"))));
    }

    // The hooks note on the window's thread what is served, and the worker notes what it got back.
    // Both are compared only after OnWorker() has joined the thread.
    void RequestsAreServedInOrderWhileTheWorkerWaits()
    {
        // One answer for the one ChooseFile() call; with an empty queue the dialog would count as
        // cancelled.
        Window().m_answers.push_back(QStringLiteral("/tmp/esc.vx"));
        std::vector<QString> served;
        Window().m_onAsk = [&] { served.push_back(QStringLiteral("file")); };
        // ShowBox() records the box before it calls this hook, so back() is the box being served.
        Window().m_onBox = [&] { served.push_back(QStringLiteral("box ") + Window().m_boxes.back().text); };
        auto* version = Control<QLabel>(Window(), "IDC_STATIC_VERSION");

        std::optional<std::string> chosen;
        std::atomic<std::size_t> boxesOnReturn{0};
        OnWorker([&] {
            Port().SetVersionText("A1");
            chosen = Port().ChooseFile("Update Files (*.vx)|*.vx|All Files (*.*)|*.*|", "vx");
            Port().ShowMessage("first", EMessageIcon::None);
            Port().ShowMessage("second", EMessageIcon::Error);
            // Counted on the worker straight after the second box: a call that only queued its
            // request could leave fewer than 2 here.
            boxesOnReturn = Window().m_boxes.size();
            // An empty text is a request like the others: it must remove the A1 set at the start.
            Port().SetVersionText("");
        });

        QCOMPARE(chosen, std::optional<std::string>("/tmp/esc.vx"));
        QCOMPARE(
            served,
            (std::vector<QString>{QStringLiteral("file"), QStringLiteral("box first"), QStringLiteral("box second")}));
        // Each call returned only after the window had carried it out.
        QCOMPARE(boxesOnReturn.load(), std::size_t(2));
        QCOMPARE(version->text(), QString());
        // The filter arrives converted to Qt's form, the extension as the worker gave it.
        QCOMPARE(Window().m_questions.at(0).filter, QStringLiteral("Update Files (*.vx);;All Files (*)"));
        QCOMPARE(Window().m_questions.at(0).defaultExt, QStringLiteral("vx"));
    }

    // The hook reads the label while the box request is served, so it sees what the version call
    // before it has already done.
    void VersionTextIsShownBeforeTheCallReturns()
    {
        auto* version = Control<QLabel>(Window(), "IDC_STATIC_VERSION");
        std::atomic<bool> returned{false};
        QString seenByTheWindow;
        Window().m_onBox = [&] { seenByTheWindow = version->text(); };
        OnWorker([&] {
            Port().SetVersionText("EE460138");
            Port().ShowMessage("after the version", EMessageIcon::None);
            returned = true;
        });
        QVERIFY(returned);
        QCOMPARE(seenByTheWindow, QStringLiteral("EE460138"));
    }

    void MessageBoxesCarryTheProgramNameAndIcon_data()
    {
        // Both enums travel as int, which Qt Test can store and print without a metatype
        // declaration.
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("boxIcon");
        QTest::newRow("plain") << int(EMessageIcon::None) << int(QMessageBox::NoIcon);
        QTest::newRow("error") << int(EMessageIcon::Error) << int(QMessageBox::Critical);
        QTest::newRow("warning") << int(EMessageIcon::Warning) << int(QMessageBox::Warning);
    }

    void MessageBoxesCarryTheProgramNameAndIcon()
    {
        QFETCH(int, icon);
        QFETCH(int, boxIcon);
        OnWorker([&] { Port().ShowMessage("Read File Error!", EMessageIcon(icon)); });
        QCOMPARE(Window().m_boxes.size(), std::size_t(1));
        QCOMPARE(Window().m_boxes[0].text, QStringLiteral("Read File Error!"));
        // The caption follows the running program, which here is this test; ApplicationCaption()
        // must agree with the literal.
        QCOMPARE(Window().m_boxes[0].caption, QStringLiteral("QtWindowPortTest"));
        QCOMPARE(Window().m_boxes[0].caption, ApplicationCaption());
        QCOMPARE(int(Window().m_boxes[0].icon), boxIcon);
    }

    void CancelledFileDialogAnswersNothing()
    {
        // Starts with a value, so that nullopt can only come from the call. No answer is scripted,
        // which CTestWindow treats as a cancelled dialog.
        std::optional<std::string> chosen = std::string("unset");
        OnWorker([&] { chosen = Port().ChooseFile("Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|", "hex"); });
        QCOMPARE(chosen, std::nullopt);
        QCOMPARE(Window().m_questions.size(), std::size_t(1));
    }

    // The thread is joined while no events are served, so a PostLinkState() that waited for the
    // window would hang the test. The effects appear once the QTRY macros run the event loop.
    void LinkStateCodesArePostedNotWaitedFor()
    {
        // The state is set directly in the session; the lamp must follow it only when a posted
        // code is served.
        CSessionTestAccess(Window().Session()).SetLinkState(LINK_BOX_OPEN);
        std::atomic<bool> posted{false};
        std::thread worker([&] {
            Port().PostLinkState(LINK_CODE_REFRESH);
            Port().PostLinkState(LINK_CODE_BOX_TOO_OLD);
            posted = true;
        });
        worker.join(); // returned without the window serving anything
        QVERIFY(posted);
        // Still off, because this thread has not run its event loop since the codes were posted.
        QVERIFY(!Control<CLamp>(Window(), "IDC_LED_USB")->IsOn());
        QTRY_VERIFY(Control<CLamp>(Window(), "IDC_LED_USB")->IsOn());
        // The code for a box that is too old brings one message box, the refresh none.
        QTRY_COMPARE(Window().m_boxes.size(), std::size_t(1));
    }

    void RepairModeIsReadWithoutTheWindow()
    {
        auto* repair = Control<QCheckBox>(Window(), "IDC_CHECK_REPAIR");
        // click() acts like the user and also emits clicked(), while setChecked() below emits only
        // toggled(). The worker must see the new state after either.
        repair->click();
        std::atomic<bool> checked{false};
        std::thread worker([&] { checked = Port().IsRepairChecked(); });
        worker.join(); // the window served no event meanwhile
        QVERIFY(checked);
        repair->setChecked(false);
        std::thread again([&] { checked = Port().IsRepairChecked(); });
        again.join();
        QVERIFY(!checked);
    }

    void ProgressCallsReachTheBar()
    {
        // Starting at -1, neither limit can match unless GetProgressRange() has filled it in.
        int lower = -1;
        int upper = -1;
        OnWorker([&] {
            Port().GetProgressRange(lower, upper);
            Port().SetProgressPos(42);
            // 101 lies outside 0 to 100 and is ignored, not clamped: the position stays at 42
            // instead of going to 100.
            Port().SetProgressPos(101);
            Port().SetProgressText("42%");
            Port().InvalidateProgress();
        });
        QCOMPARE(lower, 0);
        QCOMPARE(upper, 100);
        QCOMPARE(Window().Progress().GetPos(), 42);
        QCOMPARE(Window().Progress().GetText(), QStringLiteral("42%"));
    }

    void ServeEventsRepaintsTheWindow()
    {
        // With the box unplugged, no new connection changes the window while paints are counted.
        m_pBox->Unplug();
        Window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window()));
        CPaintCounter counter;
        Window().installEventFilter(&counter);
        // Paints left over from showing the window are worked off before the count restarts at
        // zero.
        QCoreApplication::processEvents();
        counter.m_nPaints = 0;
        std::thread worker([&] { Port().ServeEvents(); });
        worker.join();
        QTRY_VERIFY(counter.m_nPaints > 0);
        Window().reject();
    }

    void LaterRequestsReturnAtOnceWhenClosing()
    {
        // This answer must stay unused; a question asked in spite of the closing would return it.
        Window().m_answers.push_back(QStringLiteral("/tmp/never.vx"));
        Window().Port().BeginClose();
        // This and the flag below start at the opposite of what is expected, so the calls
        // themselves must have set them.
        std::optional<std::string> chosen = std::string("unset");
        bool repair = true;
        std::thread worker([&] {
            chosen = Port().ChooseFile("Update Files (*.vx)|*.vx|All Files (*.*)|*.*|", "vx");
            Port().ShowMessage("not shown", EMessageIcon::Error);
            Port().SetVersionText("not shown");
            Port().PostLinkState(LINK_CODE_BOX_TOO_OLD);
            Port().EnableControls();
            repair = Port().IsRepairChecked();
        });
        worker.join(); // no event was served: nothing waited for the window
        QCOMPARE(chosen, std::nullopt);
        QVERIFY(!repair);
        // Gives a request that was queued after all the chance to run, so that it would show in
        // the checks below.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        QVERIFY(Window().m_questions.empty());
        QVERIFY(Window().m_boxes.empty());
        QCOMPARE(Control<QLabel>(Window(), "IDC_STATIC_VERSION")->text(), QString());
    }

    void PendingRequestIsReleasedByClosing()
    {
        std::atomic<bool> calling{false};
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            // Set just before the call, so closing may come before the request is queued or while
            // it waits. The call must return in both cases.
            calling = true;
            Port().ShowMessage("pending", EMessageIcon::None);
            returned = true;
        });
        while (!calling)
            std::this_thread::yield();
        // The window serves nothing: the request stays queued until closing
        // releases it.
        Window().Port().BeginClose();
        // This would hang if BeginClose() left the request waiting, as no events are served here.
        worker.join();
        QVERIFY(returned);
        // A released request must not be carried out late, so events are served before looking for
        // a box.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        QVERIFY(Window().m_boxes.empty());
    }

    void OpenBoxIsClosedWithTheWindow()
    {
        // The window's real message box, open for the worker, goes when the
        // window closes; the worker's call returns.
        Window().m_onBox = [&] {
            // The timer fires in the event loop that the modal box runs, so the window is closed
            // while the box is open. A direct call here would come before there is a box.
            QTimer::singleShot(0, &Window(), [&] { Window().accept(); });
            Window().RealShowBox(Window().m_boxes.back().text, Window().m_boxes.back().caption,
                                 Window().m_boxes.back().icon);
        };
        Window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window()));
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            Port().ShowMessage("Update Error: TX=0x39, RX Error!", EMessageIcon::None);
            returned = true;
        });
        // This wait serves the worker's request, so the box opens and closes inside it.
        QTRY_VERIFY(returned);
        worker.join();
        QVERIFY(!Window().isVisible());
        // The window is hidden but still exists, so the loop below has at least one widget to look
        // at.
        QVERIFY(QApplication::topLevelWidgets().size() >= 1);
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox*>(widget) || !widget->isVisible(), "a box outlived the window");
    }

    void OpenFileDialogIsClosedWithTheWindow()
    {
        // In place of the scripted answer, the window's real file dialog is
        // opened; it must go with the window.
        std::optional<QString> realAnswer = QStringLiteral("unset");
        // No answer is scripted, so chosen would be nullopt even without the real dialog. This
        // flag and realAnswer show that the real one ran and came back cancelled.
        bool realReturned = false;
        Window().m_onAsk = [&] {
            QTimer::singleShot(0, &Window(), [&] { Window().reject(); });
            realAnswer
                = Window().RealAskOpenFile(Window().m_questions.back().filter, Window().m_questions.back().defaultExt);
            realReturned = true;
        };
        Window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window()));
        std::optional<std::string> chosen = std::string("unset");
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            chosen = Port().ChooseFile("Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|", "hex");
            returned = true;
        });
        QTRY_VERIFY(returned);
        worker.join();
        QVERIFY(realReturned);
        QCOMPARE(realAnswer, std::nullopt);
        QCOMPARE(chosen, std::nullopt);
        QVERIFY(!Window().isVisible());
    }
};

// Creates the QApplication that widgets need. The moc file is included because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(QtWindowPortTest)
#include "QtWindowPortTest.moc"
