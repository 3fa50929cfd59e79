#pragma once

#include "tests/support/TestSupport.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

struct sqlite3;

// A read connection of the test's own (raw sqlite3, default VFS), so that what
// a run left is read back without the tool's own database layer. Every SQL
// error fails the current test.
class DatabaseView
{
public:
    explicit DatabaseView(const QString &path);

    bool valid() const { return m_db != nullptr; }

    // Every row of sql, texts bound to its parameters in order; NULL values
    // read as "<NULL>".
    Rows rows(const std::string &sql, const std::vector<std::string> &texts = {}) const;
    // The first column of the first row, or "<NONE>" without rows.
    std::string value(const std::string &sql, const std::vector<std::string> &texts = {}) const;
    // The table's column names in order.
    std::vector<std::string> columns(const std::string &table) const;
    // Every table's name, in order.
    std::vector<std::string> tables() const;

private:
    struct Close
    {
        void operator()(sqlite3 *db) const;
    };
    std::unique_ptr<sqlite3, Close> m_db;
};
