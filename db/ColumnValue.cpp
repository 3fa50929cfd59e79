/*
 * Carries single values between SQLite statements and the program without changing their storage
 * class. The factories set the class together with the one field that belongs to it;
 * readColumnValue picks a factory by the class SQLite reports, and bindColumnValue makes the
 * reverse choice. A value read from one statement can therefore be bound to another and keep its
 * class.
 */
#include "db/ColumnValue.h"

#include <sqlite3.h>

ColumnValue ColumnValue::ofInteger(qint64 value)
{
    ColumnValue column;
    column.storageClass = StorageClass::Integer;
    column.integer = value;
    return column;
}

ColumnValue ColumnValue::ofReal(double value)
{
    ColumnValue column;
    column.storageClass = StorageClass::Real;
    column.real = value;
    return column;
}

ColumnValue ColumnValue::ofText(const QByteArray &utf8)
{
    ColumnValue column;
    column.storageClass = StorageClass::Text;
    column.bytes = utf8;
    return column;
}

ColumnValue ColumnValue::ofBlob(const QByteArray &bytes)
{
    ColumnValue column;
    column.storageClass = StorageClass::Blob;
    column.bytes = bytes;
    return column;
}

bool ColumnValue::operator==(const ColumnValue &other) const
{
    // Classes are compared first, so the fields below are read only when both sides use the same
    // one.
    if (storageClass != other.storageClass)
        return false;
    switch (storageClass) {
    case StorageClass::Null:
        return true;
    case StorageClass::Integer:
        return integer == other.integer;
    case StorageClass::Real:
        return real == other.real;
    case StorageClass::Text:
    case StorageClass::Blob:
        return bytes == other.bytes;
    }
    return false;
}

ColumnValue readColumnValue(sqlite3_stmt *statement, int index)
{
    // The class first: reading a value in another form converts it. The
    // byte count follows the read of the bytes, whose form it describes.
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return ColumnValue::ofInteger(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
        return ColumnValue::ofReal(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
        // The length comes from SQLite, not from a terminating zero, so a text with a zero byte
        // inside is kept whole. A null pointer gives an empty text.
        return ColumnValue::ofText(QByteArray(text, text ? sqlite3_column_bytes(statement, index) : 0));
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(statement, index));
        // SQLite returns a null pointer for a BLOB of no bytes; it becomes an empty value that is
        // still of class Blob, not Null.
        return ColumnValue::ofBlob(QByteArray(data, data ? sqlite3_column_bytes(statement, index) : 0));
    }
    default:
        break;
    }
    // SQLITE_NULL ends here, since a default ColumnValue is a Null.
    return ColumnValue();
}

int bindColumnValue(sqlite3_stmt *statement, int index, const ColumnValue &value)
{
    switch (value.storageClass) {
    case ColumnValue::StorageClass::Integer:
        return sqlite3_bind_int64(statement, index, value.integer);
    case ColumnValue::StorageClass::Real:
        return sqlite3_bind_double(statement, index, value.real);
    case ColumnValue::StorageClass::Text:
        return sqlite3_bind_text(statement, index, value.bytes.constData(), int(value.bytes.size()),
                                 SQLITE_TRANSIENT);
    case ColumnValue::StorageClass::Blob:
        // constData() is not null even for an empty array, so an empty BLOB is bound as a BLOB of
        // length 0; a null pointer would make SQLite bind NULL instead.
        return sqlite3_bind_blob(statement, index, value.bytes.constData(), int(value.bytes.size()),
                                 SQLITE_TRANSIENT);
    case ColumnValue::StorageClass::Null:
        break;
    }
    return sqlite3_bind_null(statement, index);
}
