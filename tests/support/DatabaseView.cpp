/*
 * Opens a database with plain sqlite3 and reads query results as text. The other queries all go
 * through rows(), which prepares, binds, steps and finalizes within one call, so no statement
 * outlives it.
 */
#include "tests/support/DatabaseView.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

void DatabaseView::Close::operator()(sqlite3 *db) const
{
    sqlite3_close_v2(db);
}

DatabaseView::DatabaseView(const QString &path)
{
    sqlite3 *raw = nullptr;
    // Without the create flag a missing file is an error, not a new empty database.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite can hand back a handle even when opening fails, and it must still be closed, so it is
    // owned before rc is looked at.
    m_db.reset(raw);
    if (rc != SQLITE_OK)
        ADD_FAILURE() << "cannot open " << str(path) << ": " << sqlite3_errstr(rc);
}

Rows DatabaseView::rows(const std::string &sql, const std::vector<std::string> &texts) const
{
    Rows result;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(m_db.get()) << " in " << sql;
        return result;
    }
    // SQLite numbers parameters from 1, so texts[0] goes to parameter 1.
    for (size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(statement, int(i) + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        result.push_back(rowTexts(statement));
    // Rows read before the error are still returned.
    if (rc != SQLITE_DONE)
        ADD_FAILURE() << sqlite3_errmsg(m_db.get()) << " in " << sql;
    sqlite3_finalize(statement);
    return result;
}

std::string DatabaseView::value(const std::string &sql, const std::vector<std::string> &texts) const
{
    const Rows result = rows(sql, texts);
    return result.empty() || result.front().empty() ? "<NONE>" : result.front().front();
}

std::vector<std::string> DatabaseView::columns(const std::string &table) const
{
    std::vector<std::string> names;
    for (const auto &row : rows("SELECT name FROM pragma_table_info(?)", {table}))
        names.push_back(row[0]);
    return names;
}

std::vector<std::string> DatabaseView::tables() const
{
    std::vector<std::string> names;
    for (const auto &row : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        names.push_back(row[0]);
    return names;
}
