#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <vector>

#include "db/ColumnValue.h"
#include "db/DbError.h"

struct sqlite3_stmt;

class CDBConnection;

// One prepared SQL statement, handed out by a CDBConnection as a
// StatementPtr, which gives it back when it goes. A statement is executed
// once: bind, exec, read rows with next; or, to run it again, reset, bind
// anew, exec, ...
//
// A failed prepare, bind or step is kept as a DbError (error()); exec and
// next also report theirs through the database layer's messages, to the
// connection's policy, whose busy bound limits the statement's waits.
class CDBStatement
{
public:
    // First step of the statement, waiting out SQLITE_BUSY and SQLITE_LOCKED
    // with short random pauses up to the busy bound. True when the step gave a
    // row or finished; false (with the execution error line) otherwise.
    [[nodiscard]] bool exec();
    // Every further step, with the same wait: true while a row is available.
    [[nodiscard]] bool next();
    // Makes the statement ready to run again from its start, whether it ran
    // to its end, stopped in the middle of its rows or failed: its bindings
    // are cleared (every parameter NULL), its last result is SQLITE_OK and
    // its next wait for a lock starts a bound of its own. A failed step was
    // reported when it happened and is not reported again. False, with
    // nothing changed, for a statement whose preparation failed: it can never
    // run, and exec keeps reporting why.
    bool reset();
    // What the last reset found: no failure, or the error of a statement
    // whose steps had all succeeded but which failed as it ended.
    DbError resetError() const { return m_resetError; }

    // Whether the last prepare, bind or step failed (error() says how).
    bool failed() const;
    // Whether the statement's rows were read to their end: its last step
    // finished it. A loop over rows ends when next() gives false both at
    // the end and when a step fails; only this tells them apart.
    bool finished() const;
    // The failure of the last prepare, bind or step, as it was met. While
    // there is none: no failure, with the connection's message of the
    // moment.
    DbError error() const;

    int columnCount() const { return m_columnCount; }
    QString columnName(int index) const;
    // The same name as SQLite holds it, UTF-8; valid until the next step,
    // null outside a row.
    const char *columnNameUtf8(int index) const;
    int columnInt(int index, bool &ok) const;
    qint64 columnInt64(int index, bool &ok) const;
    double columnDouble(int index, bool &ok) const;
    // A NULL value gives a null QString with ok true.
    QString columnText(int index, bool &ok) const;
    // The value's bytes as they are stored, with nothing replaced: a BLOB's
    // own bytes, a text's UTF-8 bytes (whether they are well-formed or
    // not), a number as text. A NULL value gives a null array with ok true.
    QByteArray columnBytes(int index, bool &ok) const;
    // The value in the storage class SQLite holds it in, nothing converted
    // (a text's bytes as UTF-8, whatever the database's encoding).
    ColumnValue columnValue(int index, bool &ok) const;
    // The type the column is declared with in its table, as written there
    // ("INTEGER", "VARCHAR(20)"); empty for an expression, and for a column
    // declared without a type. Known from the prepared statement, in a row
    // or not.
    QString columnDeclaredType(int index) const;

    [[nodiscard]] bool bindInt64(int index, qint64 value);
    [[nodiscard]] bool bindDouble(int index, double value);
    [[nodiscard]] bool bindText(int index, const char *utf8, int byteLength);
    // The same, binding the bytes themselves instead of a copy that SQLite
    // makes: the statement holds them until it is reset or destroyed.
    [[nodiscard]] bool bindText(int index, QByteArray utf8);
    // Index of a named parameter, the name written with its leading colon;
    // 0 when there is none or the statement already failed.
    int bindParameterIndex(const QString &name) const;

private:
    friend class CDBConnection;
    CDBStatement(const QByteArray &sql, CDBConnection *connection);
    ~CDBStatement();
    CDBStatement(const CDBStatement &) = delete;
    CDBStatement &operator=(const CDBStatement &) = delete;

    bool rowReadable(int index) const;
    // Keeps the failure just met: the result code, with the connection's
    // extended code and message of this moment.
    void noteError(int result);
    // Records a bind's result; false when it failed.
    bool bound(int result);
    // One sqlite3_step, retried while the database is busy or locked and the
    // statement's wait has time left.
    int stepWaiting();
    // Sleeps one short random pause when the statement's bound leaves time
    // for it; false (and the connection learns that a wait ran out) when it
    // does not.
    bool pauseForLock();

    QElapsedTimer m_waitingSince;
    // Set while a statement the connection keeps for reuse
    // (reusableStatement) is handed out.
    bool m_lent = false;

    QByteArray m_sql;
    sqlite3_stmt *m_handle = nullptr;
    CDBConnection *m_connection = nullptr;
    // SQLite's result of the last prepare, bind or step.
    int m_lastResult = 0;
    int m_columnCount = 0;
    DbError m_error;
    DbError m_resetError;
    // The texts bound without a copy, until the next reset.
    std::vector<QByteArray> m_boundTexts;
};
