// The updater against the emulated programming box, so that every path can be
// tried without hardware: the box is plugged in about a second after start,
// with an ESC behind it, and the file dialog opens on the sample firmware
// files made with the build. Options set up the other boxes a user can meet,
// and Ctrl+U pulls the box out and plugs it in again while the demo runs.

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "ui/ApplicationCaption.h"
#include "ui/QuarnForVxUpdateOnlyApp.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTimer>

#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

namespace {
constexpr int PLUG_DELAY_MS = 1000;
// A real box takes a millisecond or two to pass an answer on; with it a vx
// update takes a few seconds, long enough to watch the bar.
constexpr std::uint64_t REPLY_LATENCY_MICROS = 1500;
// Box application EE460125: one below the oldest that updates ESCs.
constexpr std::array<std::uint8_t, 3> OLD_BOX_VERSION = {0x46, 0x01, 0x25};

const char* const USAGE = "Usage: QuarnForVxUpdateOnly-demo [option...]\n"
                          "Opens the updater against an emulated programming box, plugged in about a\n"
                          "second after start with an ESC behind it. Ctrl+U in the window unplugs the\n"
                          "box, and plugs it in again.\n"
                          "\n"
                          "  --esc-records  the ESC takes upd files instead of vx files\n"
                          "  --old-box      the box's firmware is too old for ESC updates (a warning)\n"
                          "  --no-esc       no ESC is connected to the box\n"
                          "  --bootloader   the box sits in its bootloader: choose REPAIR MODE\n"
                          "  --help         shows this text\n";

QString SampleFolder()
{
    if (const char* folder = std::getenv("QUARN_SAMPLES_DIR"); folder && *folder)
        return QString::fromLocal8Bit(folder);
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("samples"));
}

// The box to emulate from the options; false for an unknown option.
bool ConfigFromOptions(int argc, char** argv, quarn::SEmulatedBoxConfig& config)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--esc-records") {
            const quarn::SEmulatedBoxConfig records = quarn::RecordEscConfig();
            config.escInfo = records.escInfo;
        } else if (option == "--old-box") {
            config.boxVersion = OLD_BOX_VERSION;
        } else if (option == "--no-esc") {
            config.escAttached = false;
        } else if (option == "--bootloader") {
            config.startInBootloader = true;
        } else {
            std::cerr << "QuarnForVxUpdateOnly-demo: unknown option " << option << "\n\n" << USAGE;
            return false;
        }
    }
    return true;
}

bool WantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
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
    if (WantsHelp(argc, argv)) {
        std::cout << USAGE;
        return 0;
    }
    quarn::SEmulatedBoxConfig config;
    if (!ConfigFromOptions(argc, argv, config))
        return 2;
    if (!quarn::DisplayAvailable()) {
        std::cerr << "QuarnForVxUpdateOnly-demo: no display (DISPLAY and WAYLAND_DISPLAY are empty, "
                     "QT_QPA_PLATFORM is not set).\n";
        return 3;
    }
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(quarn::PROGRAM_NAME));

    config.replyLatencyMicros = REPLY_LATENCY_MICROS;
    quarn::CRealClock clock;
    quarn::CEmulatedBox box(clock, config);
    box.Unplug();
    CPlugKey plugKey(box);
    application.installEventFilter(&plugKey);
    QTimer::singleShot(PLUG_DELAY_MS, [&box, &plugKey] {
        box.Plug();
        plugKey.SetPlugged(true);
    });

    quarn::CQuarnForVxUpdateOnlyApp app(box, clock);
    app.InitInstance(SampleFolder());
    return 0;
}
