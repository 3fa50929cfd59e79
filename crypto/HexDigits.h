#pragma once

#include <QByteArrayView>

// Whether every character is a hexadecimal digit, in either letter case (the
// empty text has none that is not). The one test of hex text that the key,
// the cipher texts and the legacy credentials share.
bool isHexDigits(QByteArrayView text);

// The value of one hexadecimal digit (0 to 15, either letter case); -1 for a
// character that is none.
int hexDigitValue(char character);
