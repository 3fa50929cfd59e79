#include "db/DbError.h"

#include <sqlite3.h>

QString DbError::codeText() const
{
    return QString::fromUtf8(sqlite3_errstr(m_extendedCode ? m_extendedCode : m_code));
}

// Told by the extended code, which is the connection's own account of what
// failed; the code a statement returns can be that of an earlier step.
bool DbError::concernsStorage() const
{
    switch (m_extendedCode & 0xff) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

bool DbError::isDiskFull() const
{
    return (m_extendedCode & 0xff) == SQLITE_FULL;
}

bool DbError::isStatementError() const
{
    return (m_code & 0xff) == SQLITE_ERROR;
}

bool DbError::concernsValues() const
{
    switch (m_code & 0xff) {
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_CONSTRAINT:
        return true;
    default:
        return false;
    }
}
