// Linked with app/main.cpp into zorva-migrate-faults, a test build of the
// tool: before main runs, it registers a FaultVfs as SQLite's default VFS,
// configured from the environment, and at exit it reports on standard error
// how many calls it counted. Everything else is the tool as shipped.
//
//   ZORVA_FAULT_FILE       suffix of the database's file name, e.g.
//                          "7_6_2_0/zorva.pdb" (its -wal and -journal count
//                          with it); unset counts nothing
//   ZORVA_FAULT_OPERATION  read, write or sync
//   ZORVA_FAULT_AT         which call of that kind fails, from 1; unset or 0
//                          only counts
//   ZORVA_FAULT_ERROR      ioerr (the I/O error of that kind, the default) or
//                          full (SQLITE_FULL)
//   ZORVA_FAULT_PERSIST    1: every later call of that kind fails too
//
// The report is one line: "fault-vfs: reads R writes W syncs S injected 0|1".
// A setting that cannot be read ends the process with exit code 2 before the
// tool starts.

#include "tests/support/FaultVfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sqlite3.h>

namespace {

// Never destroyed: connections may still be closed by exit handlers that run
// after the report, and they need the VFS they were opened with.
FaultVfs *g_vfs = nullptr;

[[noreturn]] void refuse(const char *variable, const char *value)
{
    std::fprintf(stderr, "fault-vfs: %s has an unusable value '%s'\n", variable, value ? value : "");
    std::exit(2);
}

void report()
{
    if (!g_vfs)
        return;
    std::fprintf(stderr, "fault-vfs: reads %lld writes %lld syncs %lld injected %d\n",
                 g_vfs->calls(FaultVfs::Operation::Read), g_vfs->calls(FaultVfs::Operation::Write),
                 g_vfs->calls(FaultVfs::Operation::Sync), g_vfs->injected() ? 1 : 0);
    std::fflush(stderr);
}

FaultVfs::Plan planFromEnvironment()
{
    FaultVfs::Plan plan;
    const char *operation = std::getenv("ZORVA_FAULT_OPERATION");
    const char *at = std::getenv("ZORVA_FAULT_AT");
    const char *error = std::getenv("ZORVA_FAULT_ERROR");
    if (!at || !*at)
        return plan;

    char *end = nullptr;
    plan.failAt = std::strtoll(at, &end, 10);
    if (*end != '\0' || plan.failAt < 0)
        refuse("ZORVA_FAULT_AT", at);

    if (operation && std::strcmp(operation, "read") == 0)
        plan.operation = FaultVfs::Operation::Read;
    else if (operation && std::strcmp(operation, "write") == 0)
        plan.operation = FaultVfs::Operation::Write;
    else if (operation && std::strcmp(operation, "sync") == 0)
        plan.operation = FaultVfs::Operation::Sync;
    else
        refuse("ZORVA_FAULT_OPERATION", operation);

    if (!error || std::strcmp(error, "ioerr") == 0)
        plan.resultCode = FaultVfs::ioErrorCode(plan.operation);
    else if (std::strcmp(error, "full") == 0)
        plan.resultCode = SQLITE_FULL;
    else
        refuse("ZORVA_FAULT_ERROR", error);

    const char *persist = std::getenv("ZORVA_FAULT_PERSIST");
    if (persist && std::strcmp(persist, "1") == 0)
        plan.persistent = true;
    else if (persist && *persist && std::strcmp(persist, "0") != 0)
        refuse("ZORVA_FAULT_PERSIST", persist);
    return plan;
}

struct Installer
{
    Installer()
    {
        const char *file = std::getenv("ZORVA_FAULT_FILE");
        const FaultVfs::Plan plan = planFromEnvironment();
        g_vfs = new FaultVfs("zorva-fault", file ? file : "");
        if (!g_vfs->install(true)) {
            std::fprintf(stderr, "fault-vfs: cannot register the VFS\n");
            std::exit(2);
        }
        g_vfs->setPlan(plan);
        std::atexit(report);
    }
};

const Installer g_installer;

} // namespace
