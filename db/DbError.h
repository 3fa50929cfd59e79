#pragma once

#include <QByteArray>
#include <QString>

// What a failed database operation met, kept as a value on the operation
// (the statement, the connection) for whoever decides what to do about it:
// SQLite's result code, its extended form and its message at the time of
// the failure, and the text of the statement that met it. A default DbError
// is no failure.
class DbError
{
public:
    DbError() = default;
    DbError(int code, int extendedCode, QByteArray message, QByteArray statement = QByteArray())
        : m_code(code)
        , m_extendedCode(extendedCode)
        , m_message(std::move(message))
        , m_statement(std::move(statement))
    {
    }

    bool failed() const { return m_code != 0; }
    int code() const { return m_code; }
    int extendedCode() const { return m_extendedCode; }
    // SQLite's message for the failure ("no such table: CNone"), and its
    // bytes as SQLite gave them, which the fixed texts print.
    QString message() const { return QString::fromUtf8(m_message); }
    QByteArray messageBytes() const { return m_message; }
    // The SQL of the statement that failed; empty for a failure of no
    // statement (an open, a sync).
    QString statement() const { return QString::fromUtf8(m_statement); }
    // SQLite's text for the extended code ("database or disk is full").
    QString codeText() const;

    // The database's storage failed (a full disk, a read-only or unopenable
    // file, an I/O error, a corrupt file or one that is no database): no
    // later statement can escape it.
    bool concernsStorage() const;
    bool isDiskFull() const;
    // The statement itself could not be compiled or run as written: a
    // missing table, a syntax error (SQLite's generic error).
    bool isStatementError() const;
    // An error that concerns the values of the row being read or written
    // rather than the database (a value too big, a type or constraint
    // refused, a parameter out of range).
    bool concernsValues() const;

private:
    int m_code = 0;
    int m_extendedCode = 0;
    QByteArray m_message;
    QByteArray m_statement;
};
