#include "db/CDBConnection.h"

#include "db/CDBStatement.h"
#include "db/DbMessages.h"
#include "db/ReadOnlyOpen.h"
#include "platform/FileWriteBack.h"

#include <sqlite3.h>

namespace {

constexpr int kNotOpen = -1;

// Serialized threading mode and a shared cache: connections of this process
// to one file share a page cache and so can meet SQLITE_LOCKED, which
// CDBStatement::exec waits out like SQLITE_BUSY.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE;
static_assert(kOpenFlags == 0x30006, "open flags changed");
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE;

} // namespace

CDBConnection::CDBConnection(const QString &databasePath, DatabasePolicy policy, bool readOnly)
    : m_databasePath(databasePath)
    , m_policy(std::move(policy))
    , m_readOnly(readOnly)
{
}

// Spare memory goes back before the file is closed. A close that SQLite
// refuses (a statement prepared on the raw handle is still alive) abandons
// the handle: retrying here could not succeed either.
CDBConnection::~CDBConnection()
{
    shrinkMemory();
    close();
}

bool CDBConnection::open()
{
    if (m_databasePath.isEmpty() || m_openState != kNotOpen || m_openAttempted)
        return false;
    m_openAttempted = true;
    // SQLite hands out a handle even when the open fails; it is ours to close
    // either way, and it carries the error message.
    if (m_readOnly) {
        const ReadOnlyOpen target = readOnlyOpen(m_databasePath);
        m_readRoute = target.hold;
        m_openState = sqlite3_open_v2(target.name.constData(), &m_handle, kReadOnlyFlags | target.extraFlags,
                                      target.vfs);
    } else {
        m_openState = sqlite3_open_v2(m_databasePath.toUtf8().constData(), &m_handle, kOpenFlags, nullptr);
    }
    if (m_openState == SQLITE_OK) {
        sqlite3_busy_handler(m_handle, &CDBConnection::busyHandler, this);
        return true;
    }
    DbMessages::openOrCloseFailed(m_policy, m_openState, sqlite3_errmsg(m_handle));
    return false;
}

CDBStatement *CDBConnection::prepare(const QString &sql)
{
    if (m_openState == kNotOpen) {
        DbMessages::notInitialized(m_policy);
        return nullptr;
    }
    auto *statement = new CDBStatement(sql.toUtf8(), this);
    m_statements.insert(statement);
    // The length counts the terminating NUL, which QByteArray guarantees.
    // Only the first statement of the text is compiled.
    // Preparing reads the schema, so another process's lock (or its WAL
    // recovery) can make it answer busy as well: it waits within the same
    // bound as the statement's steps.
    const ActiveStatement active(this, statement);
    const auto compile = [this, statement] {
        const char *tail = nullptr;
        return sqlite3_prepare_v2(m_handle, statement->m_sql.constData(),
                                  static_cast<int>(statement->m_sql.size()) + 1, &statement->m_handle, &tail);
    };
    int result = compile();
    while ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && statement->pauseForLock()) {
        sqlite3_finalize(statement->m_handle);
        statement->m_handle = nullptr;
        result = compile();
    }
    statement->m_lastResult = result;
    if (result != SQLITE_OK)
        statement->noteError(result);
    return statement;
}

CDBConnection::ActiveStatement::ActiveStatement(CDBConnection *connection, CDBStatement *statement)
    : m_connection(connection)
    , m_previous(connection ? connection->m_activeStatement : nullptr)
{
    if (m_connection)
        m_connection->m_activeStatement = statement;
}

CDBConnection::ActiveStatement::~ActiveStatement()
{
    if (m_connection)
        m_connection->m_activeStatement = m_previous;
}

// SQLite calls this while a lock it needs is held elsewhere; 1 asks it to try
// again. Outside a statement of ours there is nothing to charge a wait to.
int CDBConnection::busyHandler(void *context, int attempts)
{
    static_cast<void>(attempts);
    CDBStatement *statement = static_cast<CDBConnection *>(context)->m_activeStatement;
    return statement && statement->pauseForLock() ? 1 : 0;
}

StatementPtr CDBConnection::prepareStatement(const QString &sql)
{
    return StatementPtr(prepare(sql), StatementFinalizer{this});
}

StatementPtr CDBConnection::reusableStatement(const QString &sql)
{
    bool lentOut = false;
    if (CDBStatement *kept = m_reusable.value(sql)) {
        if (!kept->m_lent) {
            kept->m_lent = true;
            return StatementPtr(kept, StatementFinalizer{this});
        }
        lentOut = true;
    }
    StatementPtr statement = prepareStatement(sql);
    if (!lentOut && statement && statement->m_handle && !statement->failed()) {
        statement->m_lent = true;
        m_reusable.insert(sql, statement.get());
        m_kept.insert(statement.get());
    }
    return statement;
}

void StatementFinalizer::operator()(CDBStatement *statement) const
{
    if (connection && statement)
        connection->giveBack(statement);
}

// A kept statement is reset as it comes back, not when it is handed out
// again: a SELECT left in the middle of its rows would otherwise go on
// holding its read transaction, and its bound texts their memory, until the
// next use. A statement is looked at only while the connection still holds
// it; one that died with a close goes to finalize, which refuses it.
void CDBConnection::giveBack(CDBStatement *statement)
{
    if (m_openState != kNotOpen && m_kept.contains(statement)) {
        statement->reset();
        statement->m_lent = false;
        return;
    }
    finalize(statement);
}

bool CDBConnection::finalize(CDBStatement *statement)
{
    if (!statement || m_openState == kNotOpen) {
        DbMessages::notInitialized(m_policy);
        return false;
    }
    if (!m_statements.remove(statement))
        return false;
    if (m_kept.remove(statement))
        m_reusable.remove(QString::fromUtf8(statement->m_sql));
    destroyStatement(statement);
    return true;
}

void CDBConnection::destroyStatement(CDBStatement *statement)
{
    delete statement;
}

bool CDBConnection::close()
{
    if (m_openState == kNotOpen)
        return true;
    // A statement dies with its connection; sqlite3_close refuses a handle
    // that still has statements.
    for (CDBStatement *statement : std::as_const(m_statements))
        destroyStatement(statement);
    m_statements.clear();
    m_reusable.clear();
    m_kept.clear();
    // Closed before SQLite removes the file.
    m_walWriteBack.reset();

    const int result = sqlite3_close(m_handle);
    if (result == SQLITE_OK) {
        m_handle = nullptr;
        m_openState = kNotOpen;
        m_readRoute.reset();
        return true;
    }
    if (result == SQLITE_BUSY)
        DbMessages::closeBusy(m_policy, m_databasePath);
    else
        DbMessages::openOrCloseFailed(m_policy, result, sqlite3_errmsg(m_handle));
    return false;
}

DbError CDBConnection::syncWrittenFiles()
{
    if (!m_handle || m_openState != SQLITE_OK)
        return DbError(SQLITE_MISUSE, SQLITE_MISUSE, QByteArray());
    sqlite3_mutex *mutex = sqlite3_db_mutex(m_handle);
    sqlite3_mutex_enter(mutex);
    int result = SQLITE_OK;
    for (const int pointerOf : {SQLITE_FCNTL_JOURNAL_POINTER, SQLITE_FCNTL_FILE_POINTER}) {
        sqlite3_file *file = nullptr;
        // A rollback journal is closed between transactions: nothing to sync.
        if (sqlite3_file_control(m_handle, "main", pointerOf, &file) != SQLITE_OK || !file || !file->pMethods)
            continue;
        result = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
        if (result != SQLITE_OK)
            break;
    }
    sqlite3_mutex_leave(mutex);
    return result == SQLITE_OK ? DbError() : DbError(result, result, QByteArray());
}

void CDBConnection::startWalWriteBack()
{
    if (!m_handle || m_openState != SQLITE_OK)
        return;
    if (!m_walWriteBack) {
        // The name SQLite gives the WAL, from the database's full name, which
        // it resolved itself; a database not in WAL mode has no such file,
        // and a request for it does nothing.
        const char *database = sqlite3_db_filename(m_handle, "main");
        const char *wal = database && *database ? sqlite3_filename_wal(database) : nullptr;
        if (!wal || !*wal)
            return;
        m_walWriteBack = std::make_unique<FileWriteBack>(QString::fromUtf8(wal));
    }
    m_walWriteBack->start();
}

void CDBConnection::setWalAutoCheckpoint(int pages)
{
    if (m_handle && m_openState == SQLITE_OK)
        sqlite3_wal_autocheckpoint(m_handle, pages);
}

void CDBConnection::noteFailure(const DbError &error)
{
    if (!m_storageError.failed() && error.concernsStorage())
        m_storageError = error;
}

qint64 CDBConnection::changes() const
{
    return m_handle && m_openState == SQLITE_OK ? qint64(sqlite3_changes64(m_handle)) : 0;
}

void CDBConnection::shrinkMemory()
{
    const StatementPtr statement = prepareStatement(QStringLiteral("PRAGMA shrink_memory"));
    if (statement && !statement->exec())
        DbMessages::shrinkFailed(m_policy);
}
