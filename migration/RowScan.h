#pragma once

#include <QtGlobal>

#include <optional>

class CDBStatement;

// The id in a column selected as storedIdSql, of the current row; none for
// its NULL (a value that is no id).
std::optional<qint64> idAt(const CDBStatement &statement, int index);

// Binds an id to the two parameters of storedIdMatchSql that start at index.
// A failed bind makes exec fail.
void bindStoredId(CDBStatement &statement, int index, qint64 id);
