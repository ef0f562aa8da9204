// Whole updates through the window: the worker runs as in the program, on the
// real clock, against the emulated box, and the sample firmware files made
// with the build are chosen in the file dialog. Also: closing the window while
// an update runs, which waits for the update, and click storms, which must never start a second update or
// change the target while one runs.

#include "PaintCounter.h"
#include "SystemStop.h"
#include "TestWindow.h"

#include "emulator/EmulatedBox.h"
#include "link/Protocol.h"
#include "ui/ApplicationCaption.h"
#include "ui/StopSignals.h"
#include "update/HexImage.h"

#include <QtTest>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace quarn;
using namespace quarn::test;

namespace {
constexpr int UPDATE_TIMEOUT_MS = 60000;
const char* const LOADED = "Successfully Loaded File";
const char* const CONTROLS_OF_AN_UPDATE[] = {"IDC_BTN_SELECT", "IDC_RADIO_BOX", "IDC_RADIO_ESC", "IDC_CHECK_REPAIR"};

QString Sample(const char* name) { return QStringLiteral(QUARN_UI_SAMPLES "/") + QLatin1String(name); }

std::vector<std::uint8_t> FileBytes(const QString& path)
{
    std::ifstream file(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::size_t CountWrites(CEmulatedBox& box, const std::vector<std::uint8_t>& bytes)
{
    const auto transcript = box.Transcript();
    return std::size_t(std::count(transcript.begin(), transcript.end(), bytes));
}
} // namespace

class UpdateThroughWindowTest : public QObject, private CWindowRig {
    Q_OBJECT

private:
    QWidget* Widget(const char* name) { return Control<QWidget>(Window(), name); }
    bool Lamp(const char* name) { return Control<CLamp>(Window(), name)->IsOn(); }
    QString VersionShown() { return Control<QLabel>(Window(), "IDC_STATIC_VERSION")->text(); }

    void Open(SEmulatedBoxConfig config = {})
    {
        MakeWindow(config);
        m_pWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow.get()));
    }

    // Chooses the target with its radio button and waits for its lamp.
    void Identify(const char* radio, const char* lamp)
    {
        QTRY_VERIFY_WITH_TIMEOUT(Lamp("IDC_LED_USB"), 10000);
        QTest::mouseClick(Widget(radio), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Lamp(lamp), 10000);
    }

    void WaitUntilControlsBack()
    {
        for (const char* name : CONTROLS_OF_AN_UPDATE)
            QTRY_VERIFY2_WITH_TIMEOUT(Widget(name)->isEnabled(), name, UPDATE_TIMEOUT_MS);
    }

private slots:
    void cleanup() { CloseWindow(); }

    void EscUpdateFromVxFile()
    {
        Open();
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        QCOMPARE(VersionShown(), QStringLiteral("1020304"));
        Window().m_answers.push_back(Sample("esc-demo.vx"));
        CPaintCounter paints;
        Window().Progress().installEventFilter(&paints);

        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(Window().Progress().GetText(), QString::fromLatin1(LOADED), UPDATE_TIMEOUT_MS);
        WaitUntilControlsBack();
        // 960 frames, but the bar shows at most 0% to 100% and the closing
        // text: it is painted at most once for each.
        QVERIFY2(paints.m_nPaints <= 110, qPrintable(QString::number(paints.m_nPaints)));
        QVERIFY(Window().m_boxes.empty());
        QCOMPARE(Window().m_questions.size(), std::size_t(1));
        QCOMPARE(Window().m_questions[0].filter, QStringLiteral("Update Files (*.vx);;All Files (*)"));
        QCOMPARE(Window().m_questions[0].defaultExt, QStringLiteral("vx"));
        // Every line reached the ESC as one frame, a record of 32 data bytes
        // or, last, the end-of-file record; the last percentage (101) lay
        // outside the range, so the bar stays at 100.
        const auto frames = Box().EscFlash();
        QCOMPARE(frames.size(), std::size_t(960));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames[i].size(), std::size_t(i + 1 < frames.size() ? 38 : 6));
            QCOMPARE(frames[i][0], FRAME_MARK);
        }
        QVERIFY(Box().EscImageComplete());
        QCOMPARE(Window().Progress().GetPos(), 100);
        // The ESC is identified afresh and its version shown again.
        QTRY_COMPARE_WITH_TIMEOUT(VersionShown(), QStringLiteral("1020304"), 10000);
        QVERIFY(Lamp("IDC_LED_ESC"));
    }

    void EscUpdateFromUpdFile()
    {
        Open(RecordEscConfig());
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        Window().m_answers.push_back(Sample("esc-demo.upd"));

        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(Window().Progress().GetText(), QString::fromLatin1(LOADED), UPDATE_TIMEOUT_MS);
        WaitUntilControlsBack();
        QVERIFY(Window().m_boxes.empty());
        QCOMPARE(Window().m_questions.at(0).filter, QStringLiteral("Hex Files (*.upd);;All Files (*)"));
        QCOMPARE(Window().m_questions.at(0).defaultExt, QStringLiteral("hex"));
        const std::vector<std::uint8_t> file = FileBytes(Sample("esc-demo.upd"));
        std::vector<std::uint8_t> received;
        for (const auto& record : Box().EscFlash())
            received.insert(received.end(), record.begin(), record.end());
        QVERIFY(received == file);
        QCOMPARE(Window().Progress().GetPos(), 100);
    }

    void BoxUpdateFromHexFile()
    {
        Open();
        Identify("IDC_RADIO_BOX", "IDC_LED_BOX");
        Window().m_answers.push_back(Sample("box-demo.hex"));

        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(Window().Progress().GetText(), QString::fromLatin1(LOADED), UPDATE_TIMEOUT_MS);
        WaitUntilControlsBack();
        QVERIFY(Window().m_boxes.empty());
        QCOMPARE(Window().m_questions.at(0).filter, QStringLiteral("Hex Files (*.hex);;All Files (*)"));
        QCOMPARE(Window().Progress().GetPos(), 100);
        QVERIFY(Box().BoxSignatureValid());
        CHexImage image;
        image.Clear();
        image.m_strHexPath = Sample("box-demo.hex").toStdString();
        QVERIFY(image.LoadHexFile());
        const std::vector<std::uint8_t> flash = Box().BoxFlash();
        for (std::uint32_t page = FIRST_APP_PAGE; page <= BOOTLOADER_SIGNATURE_PAGE; ++page) {
            QVERIFY(image.m_pageUsed[page]);
            const std::uint32_t length = page == BOOTLOADER_SIGNATURE_PAGE ? SIGNATURE_OFFSET_IN_PAGE : FLASH_PAGE_SIZE;
            const auto begin = page * FLASH_PAGE_SIZE;
            QVERIFY2(std::equal(flash.begin() + begin, flash.begin() + begin + length, image.m_image.begin() + begin),
                     qPrintable(QStringLiteral("page %1").arg(page)));
        }
        // Back in its application, the box is identified again.
        QTRY_VERIFY_WITH_TIMEOUT(Lamp("IDC_LED_BOX"), 10000);
    }

    void FailureIsReportedInABox()
    {
        Open();
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        Window().m_answers.push_back(Sample("esc-demo.vx"));
        // While the question is on screen the worker waits; its next writes
        // are the update's: the ESC asked again who it is (probe and info),
        // the handshake, then the start command.
        Window().m_onAsk = [&] { Box().InjectFault({EFault::WriteError, Box().WriteCount() + 4}); };

        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(Window().m_boxes.size(), std::size_t(1), UPDATE_TIMEOUT_MS);
        QCOMPARE(Window().m_boxes[0].text, QStringLiteral("Update Error: TX=0x39, RX Error!"));
        QCOMPARE(Window().m_boxes[0].caption, ApplicationCaption());
        QCOMPARE(Window().m_boxes[0].icon, QMessageBox::NoIcon);
        WaitUntilControlsBack();
        QVERIFY(!Box().EscErased());
    }

    // Picked through "All Files": the box's own image, saved with LF line
    // ends, is refused for the ESC before the ESC is asked for anything.
    void BoxImageWithLineFeedsIsNeverLoadedIntoTheEsc()
    {
        std::vector<std::uint8_t> image = FileBytes(Sample("box-demo.hex"));
        image.erase(std::remove(image.begin(), image.end(), std::uint8_t('\r')), image.end());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("box.hex"));
        std::ofstream(path.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        Open();
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        Window().m_answers.push_back(path);

        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(Window().m_boxes.size(), std::size_t(1), UPDATE_TIMEOUT_MS);
        QCOMPARE(Window().m_boxes[0].text, QStringLiteral("Update Error: Update file format error!"));
        WaitUntilControlsBack();
        QVERIFY(!Box().EscErased());
        QCOMPARE(CountWrites(Box(), {CMD_BOOTLOADER}), std::size_t(0));
        QVERIFY(Window().Progress().GetText() != QString::fromLatin1(LOADED));
    }

    void CancelledFileChoiceChangesNothing()
    {
        Open();
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        const std::uint64_t writesBefore = Box().WriteCount();
        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Window().m_questions.size(), std::size_t(1), UPDATE_TIMEOUT_MS);
        WaitUntilControlsBack();
        QVERIFY(Window().m_boxes.empty());
        QCOMPARE(VersionShown(), QStringLiteral("1020304"));
        QCOMPARE(CountWrites(Box(), {CMD_BOOTLOADER}) + CountWrites(Box(), {CMD_START_UPDATE}), std::size_t(0));
        QVERIFY(Box().WriteCount() >= writesBefore);
    }

    // Enter and Escape do nothing while an update runs; a close, asked for
    // twice, keeps the window up with the bar running and a note saying that
    // it will close, and closes it once the update has returned.
    void ClosingDuringAnUpdateWaitsForIt_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("result");
        QTest::newRow("CLOSE") << "close" << int(QDialog::Accepted);
        QTest::newRow("window manager close") << "wm" << int(QDialog::Rejected);
        QTest::newRow("system menu close") << "menu" << int(QDialog::Rejected);
        AddSystemStopRows();
    }

    void ClosingDuringAnUpdateWaitsForIt()
    {
        QFETCH(QString, ending);
        QFETCH(int, result);
        SEmulatedBoxConfig config;
        config.replyLatencyMicros = 1500; // about 1.5 s for the 960 frames
        Open(config);
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        Window().m_answers.push_back(Sample("esc-demo.vx"));
        QSignalSpy closing(&Window(), &CQuarnForVxUpdateOnlyDlg::Closing);
        // As the program wires them: a logout or `kill` asks the window to close.
        CStopSignals stop;
        connect(&stop, &CStopSignals::Raised, &Window(), &QDialog::reject);
        auto* note = Control<QLabel>(Window(), "closingNote");
        QVERIFY(note && !note->isVisible());
        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Window().Progress().GetPos() >= 3, UPDATE_TIMEOUT_MS);

        QTest::keyClick(&Window(), Qt::Key_Return);
        QTest::keyClick(&Window(), Qt::Key_Escape);
        QVERIFY(Window().isVisible());
        QVERIFY(!note->isVisible());

        for (int time = 0; time < 2; ++time) {
            if (ending == QLatin1String("close"))
                QTest::mouseClick(Widget("IDC_BTN_CLOSE"), Qt::LeftButton);
            else if (ending == QLatin1String("wm"))
                Window().close();
            else if (ending == QLatin1String("menu"))
                Window().reject();
            else
                QVERIFY(AskSystemStop(Window(), ending));
        }
        QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), UPDATE_TIMEOUT_MS);
        QVERIFY(Window().isVisible());
        QCOMPARE(closing.count(), 0);
        const int posAtClose = Window().Progress().GetPos();
        QTRY_VERIFY_WITH_TIMEOUT(Window().Progress().GetPos() > posAtClose, UPDATE_TIMEOUT_MS);
        QVERIFY(Window().isVisible() && note->isVisible());

        QTRY_VERIFY_WITH_TIMEOUT(!Window().isVisible(), UPDATE_TIMEOUT_MS);
        QCOMPARE(Window().Progress().GetText(), QString::fromLatin1(LOADED));
        QCOMPARE(Box().EscFlash().size(), std::size_t(960));
        QCOMPARE(closing.count(), 1);
        QCOMPARE(Window().result(), result);
        QVERIFY(Window().Port().IsClosing());
    }

    // A close asked for during an update that then fails is dropped: the
    // window stays with the failure shown, so that REPAIR MODE is at hand.
    void ClosingDuringAnUpdateThatFailsKeepsTheWindow()
    {
        SEmulatedBoxConfig config;
        config.replyLatencyMicros = 1500;
        Open(config);
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        Window().m_answers.push_back(Sample("esc-demo.vx"));
        Window().m_onAsk = [&] { Box().InjectFault({EFault::NoReply, Box().WriteCount() + 400}); };
        QSignalSpy closing(&Window(), &CQuarnForVxUpdateOnlyDlg::Closing);
        auto* note = Control<QLabel>(Window(), "closingNote");
        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Window().Progress().GetPos() >= 3, UPDATE_TIMEOUT_MS);
        QTest::mouseClick(Widget("IDC_BTN_CLOSE"), Qt::LeftButton);
        QVERIFY(note->isVisible());

        QTRY_COMPARE_WITH_TIMEOUT(Window().m_boxes.size(), std::size_t(1), UPDATE_TIMEOUT_MS);
        QVERIFY(Window().m_boxes[0].text.startsWith(QStringLiteral(" Update Error: Data receive error!\n")));
        QTRY_VERIFY_WITH_TIMEOUT(Widget("IDC_BTN_SELECT")->isEnabled(), UPDATE_TIMEOUT_MS);
        QVERIFY(Window().isVisible());
        QVERIFY(!note->isVisible());
        QCOMPARE(closing.count(), 0);
        QVERIFY(!Window().Port().IsClosing());
    }

    void ClosingWhileTheWorkersBoxIsOpen()
    {
        Open();
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        Window().m_answers.push_back(Sample("esc-demo.vx"));
        Window().m_onAsk = [&] { Box().InjectFault({EFault::WriteError, Box().WriteCount() + 2}); };
        // The real box is shown for the worker's error; the user closes the
        // window behind it, and the box and the window stay until the user
        // has read the box.
        bool upWhileBoxOpen = false;
        bool realBoxReturned = false;
        Window().m_onBox = [&] {
            QTimer::singleShot(0, &Window(), [&] {
                Window().reject();
                upWhileBoxOpen = Window().isVisible() && QApplication::activeModalWidget() != nullptr;
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->accept();
            });
            const SShownBox shown = Window().m_boxes.back();
            Window().RealShowBox(shown.text, shown.caption, shown.icon);
            realBoxReturned = true;
        };
        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(realBoxReturned, UPDATE_TIMEOUT_MS);
        QVERIFY(upWhileBoxOpen);
        QTRY_VERIFY_WITH_TIMEOUT(!Window().isVisible(), UPDATE_TIMEOUT_MS);
        QCOMPARE(Window().result(), int(QDialog::Rejected));
        m_pWindow.reset();
        QCOMPARE(CountWrites(Box(), {CMD_ERASE_FLASH}), std::size_t(0));
    }

    void ClickStormDuringAnUpdateStartsNothingElse()
    {
        SEmulatedBoxConfig config;
        config.replyLatencyMicros = 600;
        Open(config);
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        Window().m_answers.push_back(Sample("esc-demo.vx"));
        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);

        const char* storm[]
            = {"IDC_BTN_SELECT", "IDC_RADIO_BOX", "IDC_CHECK_REPAIR", "IDC_RADIO_ESC", "IDC_BTN_SELECT"};
        QDeadlineTimer limit(UPDATE_TIMEOUT_MS);
        int rounds = 0;
        while (Window().Progress().GetText() != QString::fromLatin1(LOADED) && !limit.hasExpired()) {
            for (const char* name : storm) {
                QTest::mouseClick(Widget(name), Qt::LeftButton);
                QCOMPARE(Window().Session().Target(), TARGET_ESC);
                QVERIFY(!Control<QCheckBox>(Window(), "IDC_CHECK_REPAIR")->isChecked());
            }
            QCoreApplication::processEvents();
            ++rounds;
        }
        QCOMPARE(Window().Progress().GetText(), QString::fromLatin1(LOADED));
        QVERIFY(rounds > 0);
        WaitUntilControlsBack();
        QCOMPARE(Window().m_questions.size(), std::size_t(1));
        QCOMPARE(CountWrites(Box(), {CMD_START_UPDATE}), std::size_t(1));
        QCOMPARE(CountWrites(Box(), {CMD_ERASE_FLASH}), std::size_t(1));
        QCOMPARE(Box().EscFlash().size(), std::size_t(960));
        QVERIFY(Window().m_boxes.empty());
    }

    void ClickStormWhileMonitoring()
    {
        Open();
        Identify("IDC_RADIO_ESC", "IDC_LED_ESC");
        // Every file question is cancelled; the storm clicks everything.
        const char* storm[] = {"IDC_BTN_SELECT", "IDC_RADIO_BOX",  "IDC_BTN_SELECT",  "IDC_CHECK_REPAIR",
                               "IDC_RADIO_ESC",  "IDC_BTN_SELECT", "IDC_CHECK_REPAIR"};
        int selectClicks = 0;
        for (int round = 0; round < 40; ++round) {
            for (const char* name : storm) {
                selectClicks += std::strcmp(name, "IDC_BTN_SELECT") == 0;
                QTest::mouseClick(Widget(name), Qt::LeftButton);
            }
            QCoreApplication::processEvents();
        }
        WaitUntilControlsBack();
        QTRY_VERIFY_WITH_TIMEOUT(!Window().Session().IsUpdateRequested(), UPDATE_TIMEOUT_MS);
        QVERIFY(Window().m_questions.size() <= std::size_t(selectClicks));
        QCOMPARE(CountWrites(Box(), {CMD_START_UPDATE}), std::size_t(0));
        // Still fully usable: the ESC comes back and an update runs.
        QCOMPARE(Window().Session().Target(), TARGET_ESC);
        QTRY_VERIFY_WITH_TIMEOUT(Lamp("IDC_LED_ESC"), 10000);
        Window().m_boxes.clear();
        Window().m_answers.push_back(Sample("esc-demo.vx"));
        const std::size_t asked = Window().m_questions.size();
        QTest::mouseClick(Widget("IDC_BTN_SELECT"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Window().Progress().GetText(), QString::fromLatin1(LOADED), UPDATE_TIMEOUT_MS);
        QCOMPARE(Window().m_questions.size(), asked + 1);
    }
};

QTEST_MAIN(UpdateThroughWindowTest)
#include "UpdateThroughWindowTest.moc"
