#include "db/CDBStatement.h"

#include "db/CDBConnection.h"
#include "db/DbMessages.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <sqlite3.h>

namespace {

// Pauses between busy retries are spread over 0 .. kPauseSpreadMs - 1.
constexpr quint32 kPauseSpreadMs = 250;

// sqlite3_errmsg of the connection's last error; never null.
const char *connectionMessage(const CDBConnection *connection)
{
    const char *message = sqlite3_errmsg(connection ? connection->handle() : nullptr);
    return message ? message : "";
}

} // namespace

CDBStatement::CDBStatement(const QByteArray &sql, CDBConnection *connection)
    : m_sql(sql)
    , m_connection(connection)
{
}

CDBStatement::~CDBStatement()
{
    if (m_handle)
        sqlite3_finalize(m_handle);
}

bool CDBStatement::pauseForLock()
{
    if (!m_waitingSince.isValid())
        m_waitingSince.start();
    const qint64 waited = m_waitingSince.elapsed();
    // A statement is made by its connection, and never outlives it.
    const DatabasePolicy &policy = m_connection->policy();
    const qint64 remaining = policy.busyTimeoutMs() - waited;
    if (remaining <= 0) {
        m_connection->noteLockWaitExpired();
        return false;
    }
    policy.lockWaiting(m_connection->databasePath(), waited);
    const qint64 pause = qMin<qint64>(QRandomGenerator::global()->bounded(kPauseSpreadMs), remaining);
    QThread::msleep(static_cast<unsigned long>(pause));
    return true;
}

// The connection's busy handler waits out SQLITE_BUSY inside SQLite, where
// it knows the wait is worth it (it gives up at once on a deadlock). A busy
// answer that still comes back, and SQLITE_LOCKED from a connection sharing
// our cache (which no busy handler sees), are retried here within the same
// bound.
int CDBStatement::stepWaiting()
{
    const CDBConnection::ActiveStatement active(m_connection, this);
    int result = sqlite3_step(m_handle);
    while ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && pauseForLock())
        result = sqlite3_step(m_handle);
    return result;
}

bool CDBStatement::exec()
{
    if (m_lastResult == SQLITE_OK && m_handle) {
        m_lastResult = stepWaiting();
        if (m_lastResult == SQLITE_ROW) {
            m_columnCount = sqlite3_data_count(m_handle);
            return true;
        }
        if (m_lastResult == SQLITE_OK || m_lastResult == SQLITE_DONE) {
            m_columnCount = 0;
            return true;
        }
        m_columnCount = 0;
    }
    noteError(m_lastResult);
    if (m_connection && m_connection->handle() && m_lastResult != SQLITE_MISUSE)
        m_connection->noteFailure(m_error);
    if (m_connection)
        DbMessages::executionFailed(m_connection->policy(), m_error);
    return false;
}

bool CDBStatement::next()
{
    if (m_lastResult != SQLITE_OK && m_lastResult != SQLITE_ROW)
        return false;
    if (!m_handle)
        return false;
    m_lastResult = stepWaiting();
    if (m_lastResult == SQLITE_ROW) {
        m_columnCount = sqlite3_data_count(m_handle);
        return true;
    }
    m_columnCount = 0;
    if (m_lastResult != SQLITE_DONE) {
        noteError(m_lastResult);
        if (m_connection && m_connection->handle())
            m_connection->noteFailure(m_error);
        if (m_connection)
            DbMessages::nextRowFailed(m_connection->policy(), m_error);
    }
    return false;
}

bool CDBStatement::reset()
{
    if (!m_handle)
        return false;
    // sqlite3_reset repeats the code of a step that failed; that step has
    // been reported already. After a step that succeeded, an error here is
    // new: some statements (a journal mode switch) meet their I/O only as
    // they end.
    const bool stepped = m_lastResult == SQLITE_OK || m_lastResult == SQLITE_ROW || m_lastResult == SQLITE_DONE;
    const int resetResult = sqlite3_reset(m_handle);
    m_resetError = DbError();
    if (resetResult != SQLITE_OK && stepped) {
        noteError(resetResult);
        m_resetError = m_error;
        if (m_connection && m_connection->handle())
            m_connection->noteFailure(m_resetError);
    }
    sqlite3_clear_bindings(m_handle);
    // Nothing refers to them any more.
    m_boundTexts.clear();
    m_lastResult = SQLITE_OK;
    m_error = DbError();
    m_columnCount = 0;
    m_waitingSince.invalidate();
    return true;
}

bool CDBStatement::failed() const
{
    return m_lastResult != SQLITE_OK && m_lastResult != SQLITE_ROW && m_lastResult != SQLITE_DONE;
}

DbError CDBStatement::error() const
{
    if (failed())
        return m_error;
    return DbError(0, 0, QByteArray(connectionMessage(m_connection)));
}

bool CDBStatement::finished() const
{
    return m_lastResult == SQLITE_DONE;
}

void CDBStatement::noteError(int result)
{
    sqlite3 *handle = m_connection ? m_connection->handle() : nullptr;
    m_error = DbError(result, handle ? sqlite3_extended_errcode(handle) : result,
                      QByteArray(connectionMessage(m_connection)), m_sql);
}

bool CDBStatement::bound(int result)
{
    m_lastResult = result;
    if (result == SQLITE_OK)
        return true;
    noteError(result);
    return false;
}

bool CDBStatement::rowReadable(int index) const
{
    return m_handle && m_lastResult == SQLITE_ROW && index >= 0 && index < m_columnCount;
}

QString CDBStatement::columnName(int index) const
{
    if (!rowReadable(index))
        return QString();
    return QString::fromUtf8(sqlite3_column_name(m_handle, index));
}

const char *CDBStatement::columnNameUtf8(int index) const
{
    return rowReadable(index) ? sqlite3_column_name(m_handle, index) : nullptr;
}

int CDBStatement::columnInt(int index, bool &ok) const
{
    ok = rowReadable(index);
    return ok ? sqlite3_column_int(m_handle, index) : 0;
}

qint64 CDBStatement::columnInt64(int index, bool &ok) const
{
    ok = rowReadable(index);
    return ok ? static_cast<qint64>(sqlite3_column_int64(m_handle, index)) : 0;
}

double CDBStatement::columnDouble(int index, bool &ok) const
{
    ok = rowReadable(index);
    return ok ? sqlite3_column_double(m_handle, index) : 0.0;
}

QString CDBStatement::columnText(int index, bool &ok) const
{
    ok = rowReadable(index);
    if (!ok)
        return QString();
    // sqlite3_column_bytes must follow sqlite3_column_text: the text call may
    // convert the value, and the byte count describes the converted form.
    // The count also keeps embedded NUL bytes.
    const unsigned char *text = sqlite3_column_text(m_handle, index);
    if (!text)
        return QString();
    const int bytes = sqlite3_column_bytes(m_handle, index);
    return QString::fromUtf8(reinterpret_cast<const char *>(text), bytes);
}

QByteArray CDBStatement::columnBytes(int index, bool &ok) const
{
    ok = rowReadable(index);
    if (!ok)
        return QByteArray();
    // A BLOB read as text would be taken for text in the database's encoding
    // and converted; read as a BLOB it keeps its bytes.
    const bool blob = sqlite3_column_type(m_handle, index) == SQLITE_BLOB;
    const void *data = blob ? sqlite3_column_blob(m_handle, index)
                            : static_cast<const void *>(sqlite3_column_text(m_handle, index));
    const int bytes = sqlite3_column_bytes(m_handle, index);
    if (!data)
        return blob ? QByteArray("") : QByteArray();
    return QByteArray(static_cast<const char *>(data), bytes);
}

ColumnValue CDBStatement::columnValue(int index, bool &ok) const
{
    ok = rowReadable(index);
    return ok ? readColumnValue(m_handle, index) : ColumnValue();
}

QString CDBStatement::columnDeclaredType(int index) const
{
    if (!m_handle || index < 0 || index >= sqlite3_column_count(m_handle))
        return QString();
    return QString::fromUtf8(sqlite3_column_decltype(m_handle, index));
}

bool CDBStatement::bindInt64(int index, qint64 value)
{
    if (m_lastResult != SQLITE_OK)
        return false;
    return bound(sqlite3_bind_int64(m_handle, index, static_cast<sqlite3_int64>(value)));
}

bool CDBStatement::bindDouble(int index, double value)
{
    if (m_lastResult != SQLITE_OK)
        return false;
    return bound(sqlite3_bind_double(m_handle, index, value));
}

bool CDBStatement::bindText(int index, const char *utf8, int byteLength)
{
    if (m_lastResult != SQLITE_OK)
        return false;
    return bound(sqlite3_bind_text(m_handle, index, utf8, byteLength, SQLITE_TRANSIENT));
}

bool CDBStatement::bindText(int index, QByteArray utf8)
{
    if (m_lastResult != SQLITE_OK)
        return false;
    // constData is never null: an empty array binds empty text, as above.
    if (!bound(sqlite3_bind_text(m_handle, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC)))
        return false;
    m_boundTexts.push_back(std::move(utf8));
    return true;
}

int CDBStatement::bindParameterIndex(const QString &name) const
{
    if (m_lastResult != SQLITE_OK)
        return 0;
    return sqlite3_bind_parameter_index(m_handle, name.toUtf8().constData());
}
