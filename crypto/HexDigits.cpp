/*
 * Maps a character to its hexadecimal value, and tests whole text through that same mapping, so
 * both accept exactly the same digits.
 */
#include "crypto/HexDigits.h"

bool isHexDigits(QByteArrayView text)
{
    for (const char c : text) {
        if (hexDigitValue(c) < 0)
            return false;
    }
    return true;
}

int hexDigitValue(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return -1;
}
