// How the console's end goes while config.ini hangs: the settings file is
// read at start as the console reads it, then (after a line on the standard
// input, when the caller has hung the file) a volume is handed in as a press
// would, and the end follows as main() ends the console: finish() (waits a
// few seconds, names what config.ini did not take), then the return from
// main with the settings thread let go. Printed: the seconds from the end's
// start to the naming; the caller times the rest (the process's end).
//
//   bench_settings_quit DIR     (config.ini in DIR; see bench/hung_quit.sh)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

#include "qsettingsfile.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 || !QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: bench_settings_quit DIR\n");
        return 2;
    }
    static QSettingsFile settings;   // as g_global's: destroyed at exit
    QVariant volume;
    settings.read(QStringLiteral("config"), QStringLiteral("volume"), volume, QStringLiteral("config.ini"), 80);
    std::printf("ready volume=%d\n", volume.toInt());
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);   // the file hangs from here on
    settings.write(QStringLiteral("config"), QStringLiteral("volume"), volume.toInt() + 1,
                   QStringLiteral("config.ini"));
    QThread::msleep(500);
    QElapsedTimer end;
    end.start();
    const QStringList lost = settings.finish(QSettingsFile::finishWaitMs);
    std::printf("named %lld values after %.1f s\n", static_cast<long long>(lost.size()), end.elapsed() / 1000.0);
    std::fflush(stdout);
    return 0;
}
