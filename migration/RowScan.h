#pragma once

#include <QtGlobal>

#include <optional>

class CDBStatement;

// True when the statement's rows were read to their end: its last step
// finished the statement. A loop over rows ends when next() gives false
// both at the end and when a step fails (an I/O error on a later page, say);
// only this tells a complete read from a cut-off one.
bool rowsReadToEnd(const CDBStatement &statement);

// The id in a column selected as storedIdSql, of the current row; none for
// its NULL (a value that is no id).
std::optional<qint64> idAt(const CDBStatement &statement, int index);

// Binds an id to the two parameters of storedIdMatchSql that start at index.
// A failed bind makes exec fail.
void bindStoredId(CDBStatement &statement, int index, qint64 id);
