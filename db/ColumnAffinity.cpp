/*
 * Finds what SQLite would store for a value by having SQLite store it: the value goes into the
 * matching column of a one-row in-memory table and is read back from there. The database is opened
 * by the first stored() call, and an affinity's two statements are prepared when first needed;
 * later calls reuse them. Every conversion overwrites that same row, so a store and its read must
 * not be interleaved with another call on the object.
 */
#include "db/ColumnAffinity.h"

#include <sqlite3.h>

namespace {

// The column of each affinity in the private table, in Kind's order.
const char *const kColumns[] = {"i", "t", "b", "r", "n"};

} // namespace

ColumnAffinity::ColumnAffinity() = default;

// The statements go before the database they were prepared on.
ColumnAffinity::~ColumnAffinity()
{
    for (SqliteStatement &statement : m_stores)
        statement.reset();
    for (SqliteStatement &statement : m_reads)
        statement.reset();
}

// The order of the tests decides: "FLOATING POINT" contains "INT" in its last word and so is
// Integer, not Real, while "DECIMAL(10,2)" matches nothing and ends as Numeric.
ColumnAffinity::Kind ColumnAffinity::kindOf(const QString &declaredType)
{
    const QString type = declaredType.toUpper();
    if (type.contains(QLatin1String("INT")))
        return Kind::Integer;
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB"))
        || type.contains(QLatin1String("TEXT")))
        return Kind::Text;
    if (type.contains(QLatin1String("BLOB")) || type.trimmed().isEmpty())
        return Kind::Blob;
    if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA"))
        || type.contains(QLatin1String("DOUB")))
        return Kind::Real;
    return Kind::Numeric;
}

bool ColumnAffinity::open()
{
    if (m_db)
        return true;
    QString error;
    SqliteHandle db = openSqliteHandle(QStringLiteral(":memory:"),
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY, error);
    if (!db) {
        m_error = error;
        return false;
    }
    // One row, whose columns take one affinity each.
    if (sqlite3_exec(db.get(),
                     "CREATE TABLE stored (i INTEGER, t TEXT, b BLOB, r REAL, n NUMERIC);"
                     "INSERT INTO stored VALUES (NULL, NULL, NULL, NULL, NULL);",
                     nullptr, nullptr, nullptr)
        != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db.get()));
        return false;
    }
    // Set only once the table and its row exist, so a failed open leaves m_db empty and the next
    // call starts afresh.
    m_db = std::move(db);
    return true;
}

std::optional<ColumnValue> ColumnAffinity::stored(const QString &declaredType, const ColumnValue &bound)
{
    if (!open())
        return std::nullopt;
    // This number indexes kColumns, m_stores and m_reads alike: "VARCHAR(20)" gives Text, so 1, so
    // column "t". Kind and kColumns must keep the same order.
    const auto kind = std::size_t(kindOf(declaredType));
    int result = SQLITE_OK;
    const auto prepared = [this, &result](SqliteStatement &statement, const QByteArray &sql) {
        if (!statement)
            statement = prepareSqliteStatement(m_db.get(), sql.constData(), result);
        return statement.get();
    };
    sqlite3_stmt *store = prepared(m_stores[kind], QByteArray("UPDATE stored SET ") + kColumns[kind] + " = ?1");
    sqlite3_stmt *read = prepared(m_reads[kind], QByteArray("SELECT ") + kColumns[kind] + " FROM stored");
    if (!store || !read) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db.get()));
        return std::nullopt;
    }
    result = bindColumnValue(store, 1, bound);
    if (result == SQLITE_OK)
        result = sqlite3_step(store);
    // Without the reset the statement could not be bound again by the next call; result already
    // holds the step's code.
    sqlite3_reset(store);
    sqlite3_clear_bindings(store);
    if (result != SQLITE_DONE && result != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errstr(result));
        return std::nullopt;
    }

    // The value is copied out before the reset, which ends the life of the column's memory.
    std::optional<ColumnValue> value;
    if (sqlite3_step(read) == SQLITE_ROW)
        value = readColumnValue(read, 0);
    else
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db.get()));
    sqlite3_reset(read);
    return value;
}
