#include "migration/RowScan.h"

#include "db/CDBStatement.h"

#include <sqlite3.h>

bool rowsReadToEnd(const CDBStatement &statement)
{
    return statement.lastResult() == SQLITE_DONE;
}
