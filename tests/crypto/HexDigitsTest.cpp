#include "crypto/HexDigits.h"

#include <gtest/gtest.h>

namespace {

// Both letter cases are digits; the characters either side of each range in
// ASCII are not.
TEST(HexDigitsTest, EachDigitHasItsValueAndNothingElseIsOne)
{
    const struct
    {
        char character;
        int value;
    } cases[] = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
        {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(uchar(c.character)));
        EXPECT_EQ(hexDigitValue(c.character), c.value);
        EXPECT_EQ(isHexDigits(QByteArrayView(&c.character, 1)), c.value >= 0);
    }
    EXPECT_TRUE(isHexDigits(""));
    EXPECT_TRUE(isHexDigits("09afAF"));
    EXPECT_FALSE(isHexDigits("09afAG"));
}

} // namespace
