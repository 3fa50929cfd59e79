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
//   ZORVA_FAULT_LOG        a file that receives, one line each and in the
//                          order they happen, every counted call, every SQL
//                          statement the tool starts (on any database) and
//                          every line the tool writes to standard output:
//                            <n>\t<read|write|sync>\t<file>\t<offset>\t<amount>
//                            <n>\tsql\t<version folder/file>\t<SQL text>
//                            <n>\tstdout\t<line>
//                          and every sync of a folder by the tool itself:
//                            <n>\tdirsync\t<version folder>/\t0\t0
//                          numbered from 1; unset logs nothing
//   ZORVA_FAULT_STOP_SQL   text of an SQL statement: once a statement that
//                          holds it starts on the database, the process
//                          stops itself (SIGSTOP) at the ZORVA_FAULT_STOP_READS-th
//                          (default 1) read of the database after it, once,
//                          so that a test can act on the files at that
//                          moment and then let the tool go on (SIGCONT)
//
// The report is one line: "fault-vfs: reads R writes W syncs S injected 0|1".
// A setting that cannot be read ends the process with exit code 2 before the
// tool starts.

#include "tests/support/DatabaseFileName.h"
#include "tests/support/FaultVfs.h"
#include "platform/Platform.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sqlite3.h>
#include <unistd.h>

namespace {

// Never destroyed: connections may still be closed by exit handlers that run
// after the report, and they need the VFS they were opened with.
FaultVfs *g_vfs = nullptr;

// The event log (ZORVA_FAULT_LOG). Each event is numbered and written under
// one lock as it happens, so that the order of the lines is the order of the
// events, whichever kind they are.
std::FILE *g_log = nullptr;
std::mutex g_logMutex;
long long g_logCount = 0;

// ZORVA_FAULT_STOP_SQL and ZORVA_FAULT_STOP_READS.
std::string g_stopSql;
long long g_stopReads = 1;
std::atomic<bool> g_stopArmed{false};
std::atomic<bool> g_stopped{false};
std::atomic<long long> g_readsSinceArmed{0};

void logEvent(const char *kind, const std::string &text)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::fprintf(g_log, "%lld\t%s\t%s\n", ++g_logCount, kind, text.c_str());
    std::fflush(g_log);
}

int logStatement(unsigned type, void *, void *statement, void *sqlText)
{
    if (type == SQLITE_TRACE_STMT && sqlText) {
        sqlite3 *db = sqlite3_db_handle(static_cast<sqlite3_stmt *>(statement));
        const char *fileName = sqlite3_db_filename(db, "main");
        if (g_log)
            logEvent("sql", databaseFileName(fileName) + "\t" + static_cast<const char *>(sqlText));
        if (!g_stopSql.empty() && !g_stopped.load() && fileName && g_vfs->matches(fileName)
            && std::strstr(static_cast<const char *>(sqlText), g_stopSql.c_str()))
            g_stopArmed = true;
    }
    return 0;
}

// Every counted call: logged, and the planned stop.
void observe(FaultVfs::Operation operation, const char *fileName, long long offset, int amount)
{
    if (g_log)
        logEvent(FaultVfs::operationName(operation),
                 databaseFileName(fileName) + "\t" + std::to_string(offset) + "\t" + std::to_string(amount));
    if (operation == FaultVfs::Operation::Read && g_stopArmed.load() && ++g_readsSinceArmed == g_stopReads) {
        g_stopArmed = false;
        g_stopped = true;
        ::raise(SIGSTOP);
    }
}

int traceConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &logStatement, nullptr);
    return SQLITE_OK;
}

// Standard output, replaced by a line-buffered stream that logs each line
// as the tool writes it and passes it on to file descriptor 1.
ssize_t writeStdout(void *, const char *buffer, size_t size)
{
    std::string text(buffer, size);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    logEvent("stdout", text);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(1, buffer + written, size - written);
        if (n < 0)
            return written > 0 ? ssize_t(written) : -1;
        written += size_t(n);
    }
    return ssize_t(size);
}

void startLog(const char *path)
{
    g_log = std::fopen(path, "w");
    if (!g_log) {
        std::fprintf(stderr, "fault-vfs: cannot write the log %s\n", path);
        std::exit(2);
    }
    // The tool's own syncs of a folder: not calls of the VFS, so they are
    // neither counted nor failed, only logged.
    platformSetFolderSyncObserver([](const char *folder) {
        logEvent("dirsync", databaseFileName((std::string(folder) + "/").c_str()) + "\t0\t0");
    });
    cookie_io_functions_t functions = {};
    functions.write = &writeStdout;
    std::FILE *stream = fopencookie(nullptr, "w", functions);
    if (!stream || std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ) != 0) {
        std::fprintf(stderr, "fault-vfs: cannot replace standard output\n");
        std::exit(2);
    }
    stdout = stream;
}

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
        const char *log = std::getenv("ZORVA_FAULT_LOG");
        if (log && *log)
            startLog(log);
        const char *stopSql = std::getenv("ZORVA_FAULT_STOP_SQL");
        if (stopSql && *stopSql) {
            g_stopSql = stopSql;
            const char *reads = std::getenv("ZORVA_FAULT_STOP_READS");
            if (reads && *reads) {
                char *end = nullptr;
                g_stopReads = std::strtoll(reads, &end, 10);
                if (*end != '\0' || g_stopReads < 1)
                    refuse("ZORVA_FAULT_STOP_READS", reads);
            }
        }
        if (g_log || !g_stopSql.empty()) {
            g_vfs->setObserver(&observe);
            sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceConnection));
        }
        std::atexit(report);
    }
};

const Installer g_installer;

} // namespace
