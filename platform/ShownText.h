#pragma once

#include <QString>

// A text read from a database as messages show it on a terminal: every
// control character is written as an escape, so that a stored value cannot
// move the cursor, clear the screen, set the terminal's title or start a
// line of its own. TAB, LF and CR become \t, \n and \r, the other C0
// characters and DEL \xHH, and the C1 characters U+0080 to U+009F (which
// terminals may take for controls) \uHHHH. Everything else, a backslash
// included, stays as it is: a text without control characters is returned
// unchanged, and prints byte for byte as it always did. Bytes that were not
// UTF-8 are held as lone surrogates (textOfStoredBytes) and are no control
// characters here.
QString shownText(const QString &text);
