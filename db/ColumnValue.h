#pragma once

#include <QByteArray>
#include <QtGlobal>

struct sqlite3_stmt;

// One value as SQLite holds it in a column, or as it is bound to a
// statement: its storage class and, in that class, the value itself. A
// text's or a BLOB's bytes are kept as they are stored (a text as UTF-8),
// nothing converted; only the field of its class is meaningful.
struct ColumnValue
{
    enum class StorageClass { Null, Integer, Real, Text, Blob };

    StorageClass storageClass = StorageClass::Null;
    qint64 integer = 0;
    double real = 0.0;
    QByteArray bytes;

    static ColumnValue ofInteger(qint64 value);
    static ColumnValue ofReal(double value);
    static ColumnValue ofText(const QByteArray &utf8);
    static ColumnValue ofBlob(const QByteArray &bytes);

    // The same storage class and the same value in it: numbers by ==
    // (SQLite stores no NaN), texts and BLOBs byte for byte. The integer 1
    // and the real 1.0 differ, as the text "1" and the BLOB of that byte do.
    bool operator==(const ColumnValue &other) const;
    bool operator!=(const ColumnValue &other) const { return !(*this == other); }
};

// The value of a column of the statement's current row, in its storage class.
ColumnValue readColumnValue(sqlite3_stmt *statement, int index);
// Binds the value in its storage class (texts and BLOBs copied); SQLite's
// result code.
int bindColumnValue(sqlite3_stmt *statement, int index, const ColumnValue &value);
