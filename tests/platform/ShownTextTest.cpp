#include "platform/ShownText.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *label;
    QString text;
    // Null means that the text must come back unchanged. It is then compared as a QString, because
    // lone surrogates do not survive the conversion to UTF-8 that toStdString makes.
    const char *shown;
};

// Control characters become escapes a terminal prints as they are; anything
// else, the bytes of other scripts and a backslash included, stays.
TEST(ShownTextTest, EscapesControlCharactersOnly)
{
    const Case cases[] = {
        {"an address", QStringLiteral("10.0.0.1"), "10.0.0.1"},
        {"empty", QString(), ""},
        {"letters of other scripts", QStringLiteral("jürgen-ñ-日本-€"), "jürgen-ñ-日本-€"},
        {"a backslash and a printable escape", QStringLiteral("DOMAIN\\user \\x1b"), "DOMAIN\\user \\x1b"},
        {"CR, LF and TAB", QStringLiteral("a\rb\nc\td"), "a\\rb\\nc\\td"},
        {"an ESC sequence", QStringLiteral("\x1b]0;title\x07\x1b[2J"), "\\x1b]0;title\\x07\\x1b[2J"},
        {"NUL and the ends of C0", QString(QChar(0)) + QChar(0x01) + QChar(0x1f) + QChar(0x20), "\\x00\\x01\\x1f "},
        {"DEL", QStringLiteral("a\x7f"), "a\\x7f"},
        {"the C1 range", QString(QChar(0x80)) + QChar(0x9b) + QChar(0x9f) + QChar(0xa0),
         "\\u0080\\u009b\\u009f\u00a0"},
        {"bytes that were not UTF-8", QString(QChar(0xdc9b)) + QChar(0xdce9), nullptr},
    };
    for (const Case &c : cases) {
        // Names the case in a failure message, since all cases share the same two checks.
        SCOPED_TRACE(c.label);
        const QString shown = shownText(c.text);
        if (c.shown)
            EXPECT_EQ(shown.toStdString(), std::string(c.shown));
        else
            EXPECT_EQ(shown, c.text);
    }
}

} // namespace
