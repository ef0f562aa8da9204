// The updater against the emulated programming box, so that every path can be
// tried without hardware: the box is plugged in about a second after start,
// with an ESC behind it, and the file dialog opens on the sample firmware
// files made with the build. Options set up the other boxes a user can meet,
// and Ctrl+U pulls the box out and plugs it in again while the demo runs.

#include "common/CommandLine.h"
#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "ui/ApplicationCaption.h"
#include "ui/QuarnForVxUpdateOnlyApp.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {
constexpr int PLUG_DELAY_MS = 1000;

constexpr char USAGE[] = "Usage: QuarnForVxUpdateOnly-demo [option...]\n"
                         "Opens the updater against an emulated programming box, plugged in about a\n"
                         "second after start with an ESC behind it. Ctrl+U in the window unplugs the\n"
                         "box, and plugs it in again.\n"
                         "\n"
                         "  --help                 shows this text\n"
                         "The emulated box's options (--fault needs a program that chooses its file\n"
                         "itself: quarn-flash or session-sim):\n";

QString SampleFolder()
{
    if (const char* folder = std::getenv("QUARN_SAMPLES_DIR"); folder && *folder)
        return QString::fromLocal8Bit(folder);
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("samples"));
}

// The box to emulate from the options; false, with the reason, for a command
// line the demo does not take.
bool ReadOptions(int argc, char** argv, quarn::SEmulatedOptions& options, bool& help, std::string& error)
{
    options.box.replyLatencyMicros = quarn::REAL_BOX_LATENCY_MICROS;
    auto noOwnOption = [](int, const char*, std::string&) { return false; };
    if (!quarn::ReadCommandLine(argc, argv, {}, noOwnOption, options, help, error))
        return false;
    // The window chooses the file, so the demo has no moment to count the
    // update's writes from.
    if (!options.faults.empty())
        return error = "--fault is for quarn-flash and session-sim", false;
    return true;
}

// Ctrl+U anywhere in the demo: the box is pulled out, or plugged in again.
class CPlugKey final : public QObject {
public:
    explicit CPlugKey(quarn::CEmulatedBox& box)
        : m_box(box)
    {
    }
    void SetPlugged(bool plugged) { m_bPlugged = plugged; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_U && key->modifiers() == Qt::ControlModifier) {
                m_bPlugged = !m_bPlugged;
                m_bPlugged ? m_box.Plug() : m_box.Unplug();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    quarn::CEmulatedBox& m_box;
    bool m_bPlugged = false;
};
} // namespace

int main(int argc, char** argv)
{
    quarn::SEmulatedOptions options;
    bool help = false;
    std::string error;
    if (!ReadOptions(argc, argv, options, help, error)) {
        std::cerr << "QuarnForVxUpdateOnly-demo: " << error << "\n\n" << USAGE << quarn::EMULATED_OPTIONS_USAGE;
        return 2;
    }
    if (help) {
        std::cout << USAGE << quarn::EMULATED_OPTIONS_USAGE;
        return 0;
    }
    if (!quarn::DisplayAvailable()) {
        std::cerr << "QuarnForVxUpdateOnly-demo: no display (" << quarn::MissingDisplay() << ").\n";
        return 3;
    }
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(quarn::PROGRAM_NAME));

    quarn::CRealClock clock;
    quarn::CEmulatedBox box(clock, options.box);
    box.Unplug();
    CPlugKey plugKey(box);
    application.installEventFilter(&plugKey);
    if (!options.noBox) {
        QTimer::singleShot(PLUG_DELAY_MS, [&box, &plugKey] {
            box.Plug();
            plugKey.SetPlugged(true);
        });
    }

    quarn::CQuarnForVxUpdateOnlyApp app(box, clock);
    app.InitInstance(SampleFolder());
    return 0;
}
