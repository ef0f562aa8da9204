// The updater against the emulated programming box, so that every path can be
// tried without hardware: the box is plugged in about a second after start,
// with an ESC behind it, and the file dialog opens on the sample firmware
// files made with the build. With --esc-records the ESC asks for the binary
// record (upd) protocol instead of vx lines.

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "ui/QuarnForVxUpdateOnlyApp.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {
constexpr int PLUG_DELAY_MS = 1000;
// A real box takes a millisecond or two to pass an answer on; with it a vx
// update takes a few seconds, long enough to watch the bar.
constexpr std::uint64_t REPLY_LATENCY_MICROS = 1500;

QString SampleFolder()
{
    if (const char* folder = std::getenv("QUARN_SAMPLES_DIR"); folder && *folder)
        return QString::fromLocal8Bit(folder);
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("samples"));
}

bool WantsRecordProtocol(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--esc-records") == 0)
            return true;
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    if (!quarn::DisplayAvailable()) {
        std::cerr << "QuarnForVxUpdateOnly-demo: no display (DISPLAY and WAYLAND_DISPLAY are empty, "
                     "QT_QPA_PLATFORM is not set).\n";
        return 3;
    }
    QApplication application(argc, argv);

    quarn::SEmulatedBoxConfig config = WantsRecordProtocol(argc, argv) ? quarn::RecordEscConfig() : quarn::SEmulatedBoxConfig{};
    config.replyLatencyMicros = REPLY_LATENCY_MICROS;
    quarn::CRealClock clock;
    quarn::CEmulatedBox box(clock, config);
    box.Unplug();
    QTimer::singleShot(PLUG_DELAY_MS, [&box] { box.Plug(); });

    quarn::CQuarnForVxUpdateOnlyApp app(box, clock);
    app.InitInstance(SampleFolder());
    return 0;
}
