// Set-up shared by the benchmarks that drive the console against the test
// database and a core whose server is a test peer:
//
//   QtDbFixture fixture;
//   QtCoreSetup core;
//   serverpeer::Peer *peer = benchconsole::startCore(fixture, core, "127.0.9.1");
//   if (!peer) return 1;
//   ... rows of the benchmark's own ...
//   if (!benchconsole::connectConsole(fixture)) return 1;
//
// Each step prints why it failed on stderr.
#ifndef KORVANE_BENCH_CONSOLE_H
#define KORVANE_BENCH_CONSOLE_H

#include "qglobal.h"
#include "support/qt_coresetup.h"
#include "support/qt_dbfixture.h"
#include "support/serverpeer.h"

#include <cstdio>
#include <string>

namespace benchconsole {

// Checks the test database, sets the core (and its folder, the working
// folder) up with its peer on `peerIp` and reloads the database; null when
// a step fails.
inline serverpeer::Peer *startCore(QtDbFixture &fixture, QtCoreSetup &core, const std::string &peerIp)
{
    if (!fixture.ready()) {
        std::fprintf(stderr, "no test database: %s\n", qPrintable(fixture.error()));
        return nullptr;
    }
    serverpeer::Options peerOptions;
    peerOptions.ip = peerIp;
    if (!core.configure(peerOptions)) {
        std::fprintf(stderr, "the core cannot be set up: %s\n", qPrintable(core.error()));
        return nullptr;
    }
    if (!fixture.reload()) {
        std::fprintf(stderr, "no test database: %s\n", qPrintable(fixture.error()));
        return nullptr;
    }
    return core.peer();
}

// Loads the skin and connects the console to the test database.
inline bool connectConsole(QtDbFixture &fixture)
{
    g_global.loadSkinImages();
    if (!fixture.connectConsole()) {
        std::fprintf(stderr, "the console cannot connect\n");
        return false;
    }
    return true;
}

} // namespace benchconsole

#endif
