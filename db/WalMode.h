#pragma once

#include <QString>

// Whether the database file's header says it is in WAL mode: bytes 18 and 19,
// the file format versions to write and to read, are both 2. False for a
// file that cannot be read or is shorter than that. Only the header is read;
// whether the -wal file beside it holds frames is for the caller to ask.
bool headerSaysWal(const QString &path);
