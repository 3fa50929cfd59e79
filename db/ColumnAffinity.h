#pragma once

#include <QString>

#include <array>
#include <optional>

#include "db/ColumnValue.h"
#include "db/SqliteHandle.h"

// What a column stores for a value bound to it. SQLite converts a value by
// its column's affinity, which the column's declared type gives it: an
// integer bound to a TEXT column is stored as its text, the text "12" bound
// to an INTEGER column as the integer 12, an integer bound to a REAL column
// as a real; a BLOB column keeps what it is given. The conversion is SQLite's
// own: the value is stored in a private in-memory database, in a column of
// the same affinity, and read back.
class ColumnAffinity
{
public:
    // The five affinities, as SQLite's rules give them.
    enum class Kind { Integer, Text, Blob, Real, Numeric };

    ColumnAffinity();
    ~ColumnAffinity();
    ColumnAffinity(const ColumnAffinity &) = delete;
    ColumnAffinity &operator=(const ColumnAffinity &) = delete;

    // The affinity of a column declared with this type, by SQLite's rules in
    // their order: a type containing "INT" is INTEGER; else one containing
    // "CHAR", "CLOB" or "TEXT" is TEXT; else one containing "BLOB", or no
    // type, is BLOB; else one containing "REAL", "FLOA" or "DOUB" is REAL;
    // anything else is NUMERIC. Letter case does not matter.
    static Kind kindOf(const QString &declaredType);

    // The value a column of that declared type stores when `bound` is bound
    // to it; none (error() says why) when the private database fails.
    std::optional<ColumnValue> stored(const QString &declaredType, const ColumnValue &bound);
    const QString &error() const { return m_error; }

private:
    bool open();

    SqliteHandle m_db;
    // Per affinity: the statement storing a value in its column, and the one
    // reading it back.
    std::array<SqliteStatement, 5> m_stores;
    std::array<SqliteStatement, 5> m_reads;
    QString m_error;
};
