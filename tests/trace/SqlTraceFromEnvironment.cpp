// Linked with app/main.cpp into zorva-migrate-traced, a test build of the
// tool: before main runs, it asks SQLite to trace every connection the tool
// opens, and writes each statement the tool runs, in order, to the file
// named by ZORVA_SQL_TRACE, one line per statement:
//
//   <database>\t<SQL text with the values bound to it, as SQLite expands them>
//
// where <database> is the database's path from its version folder on
// ("7_6_2_0/zorva.pdb"), so that traces of two workspaces compare equal.
// Without the variable nothing is traced. Everything else is the tool as
// shipped.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/DatabaseFileName.h"

#include <sqlite3.h>

namespace {

std::FILE *g_trace = nullptr;

int traceStatement(unsigned type, void *, void *statement, void *sqlText)
{
    if (type != SQLITE_TRACE_STMT || !g_trace)
        return 0;
    auto *prepared = static_cast<sqlite3_stmt *>(statement);
    sqlite3 *db = sqlite3_db_handle(prepared);
    // A bound text shows quoted and a bound integer bare, so the trace also
    // tells how each value was bound.
    char *expanded = sqlite3_expanded_sql(prepared);
    const char *sql = expanded ? expanded : static_cast<const char *>(sqlText);
    std::fprintf(g_trace, "%s\t%s\n", databaseFileName(sqlite3_db_filename(db, "main")).c_str(), sql ? sql : "");
    std::fflush(g_trace);
    sqlite3_free(expanded);
    return 0;
}

int traceConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traceStatement, nullptr);
    return SQLITE_OK;
}

struct Registration
{
    Registration()
    {
        const char *path = std::getenv("ZORVA_SQL_TRACE");
        if (!path || !*path)
            return;
        g_trace = std::fopen(path, "w");
        if (!g_trace) {
            std::fprintf(stderr, "sql-trace: cannot write %s\n", path);
            std::exit(2);
        }
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceConnection));
    }
};

const Registration g_registration;

} // namespace
