#include "app/Console.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <regex>
#include <string>

namespace {

const std::string kPrompt = "\nPlease enter your selection > ";
const std::string kWarning = "Warn :: Please enter a valid choice\n";
const std::string kNoSelection = "\nERROR :: No selection was made\n";

TEST(PadRightTest, PadsToWidthAndNeverCuts)
{
    const struct
    {
        QString text;
        int width;
        QString expected;
    } cases[] = {
        { "Node IP", 15, "Node IP        " },
        { "123.123.123.123:443", 15, "123.123.123.123:443" },
        { "exactly15chars!", 15, "exactly15chars!" },
        { "", 3, "   " },
        { "abc", 0, "abc" },
        { "abc", -4, "abc" },
        { QString::fromUtf8("Zürich"), 8, QString::fromUtf8("Zürich  ") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(padRight(c.text, c.width).toStdString(), c.expected.toStdString()) << c.width;
}

TEST(LeadingIntegerTest, ReadsTheLeadingNumberLikeAtoi)
{
    const struct
    {
        const char *word;
        long long expected;
    } cases[] = {
        { "2", 2 },
        { "2abc", 2 },
        { "12-3", 12 },
        { "007", 7 },
        { "+5", 5 },
        { "-1", -1 },
        { " \t42", 42 },
        { "0", 0 },
        { "abc", 0 },
        { "", 0 },
        { "+", 0 },
        { "-", 0 },
        { "--1", 0 },
        { "x1", 0 },
        { "9223372036854775807", LLONG_MAX },
        { "-9223372036854775807", -LLONG_MAX },
        // Beyond the 64-bit range: clamped, never wrapped into a small value.
        { "9223372036854775808", LLONG_MAX },
        { "18446744073709551618", LLONG_MAX },
        { "99999999999999999999999999999", LLONG_MAX },
        { "-99999999999999999999999999999", LLONG_MIN },
    };
    for (const auto &c : cases)
        EXPECT_EQ(leadingInteger(QByteArray(c.word)), c.expected) << '"' << c.word << '"';
}

TEST(ConsolePrintTest, WritesTheTextAsOneUtf8Line)
{
    const struct
    {
        QString text;
        std::string expected;
    } cases[] = {
        { "abc", "abc\n" },
        { "", "\n" },
        // A text ending in a line feed leaves an empty line after it.
        { "x\n", "x\n\n" },
        // Percent signs are text, not a format.
        { "100% %s %d", "100% %s %d\n" },
        { QString::fromUtf8("Zürich \xe6\x9d\xb1\xe4\xba\xac"), "Z\xc3\xbcrich \xe6\x9d\xb1\xe4\xba\xac\n" },
    };
    for (const auto &c : cases) {
        StdoutCapture capture;
        consolePrint(c.text);
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST(ConsolePrintTest, BannerFramesNameAndVersionWithStars)
{
    const std::string stars(62, '*');
    StdoutCapture capture;
    printBanner("7.6.2.0");
    EXPECT_EQ(capture.text(), stars + "\nZORVA migration tool\nVersion 7.6.2.0\n" + stars + "\n");
}

TEST(ConsolePrintTest, TimedLineStartsWithTheLocalTime)
{
    const QTime before = QTime::currentTime();
    std::string text;
    {
        StdoutCapture capture;
        consolePrintTimed("x");
        text = capture.text();
    }
    const QTime after = QTime::currentTime();

    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, std::regex("(\\d{2}:\\d{2}:\\d{2}:\\d{3})::x\n"))) << text;
    const QTime printed = QTime::fromString(QString::fromStdString(match[1].str()), "hh:mm:ss:zzz");
    ASSERT_TRUE(printed.isValid()) << text;
    if (after < before)
        GTEST_SKIP() << "ran across midnight";
    // 24-hour clock, milliseconds included: the printed time lies within the call.
    EXPECT_TRUE(before <= printed && printed <= after)
        << text << " not within " << before.toString("hh:mm:ss.zzz").toStdString() << " - "
        << after.toString("hh:mm:ss.zzz").toStdString();
}

// Standard input read from a file for the duration of one test.
class ConsoleInputTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The tests never need the original input back; leave a harmless one.
        static_cast<void>(std::freopen("/dev/null", "r", stdin));
    }

    void feed(const QByteArray &input)
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath("stdin");
        writeTextFile(path, input);
        // freopen also drops whatever an earlier test left in the stream's buffer.
        ASSERT_NE(std::freopen(QFile::encodeName(path).constData(), "r", stdin), nullptr);
    }

    // Runs readSelection in a child process, which must end with 255 at end
    // of input; returns what the child printed.
    QTemporaryDir m_dir;
};

TEST_F(ConsoleInputTest, WordsAreSplitAtWhiteSpaceAndEndOfInputIsTold)
{
    feed(" \t\n first\tsecond\n\n  last");
    QByteArray word;
    ASSERT_TRUE(readInputWord(word));
    EXPECT_EQ(word.toStdString(), "first");
    ASSERT_TRUE(readInputWord(word));
    EXPECT_EQ(word.toStdString(), "second");
    ASSERT_TRUE(readInputWord(word));
    EXPECT_EQ(word.toStdString(), "last");
    EXPECT_FALSE(readInputWord(word));
    EXPECT_TRUE(word.isEmpty());
    EXPECT_FALSE(readInputWord(word));
}

TEST_F(ConsoleInputTest, LongWordIsConsumedWholeButKeptShort)
{
    feed(QByteArray(100000, 'x') + " 7\n");
    QByteArray word;
    ASSERT_TRUE(readInputWord(word));
    EXPECT_FALSE(word.isEmpty());
    EXPECT_LE(word.size(), 1024);
    EXPECT_EQ(word.toStdString(), std::string(size_t(word.size()), 'x'));
    ASSERT_TRUE(readInputWord(word));
    EXPECT_EQ(word.toStdString(), "7");
    EXPECT_FALSE(readInputWord(word));
}

TEST_F(ConsoleInputTest, SelectionWarnsAndAsksAgainUntilInRange)
{
    const struct
    {
        QByteArray input;
        int count;
        int expected;
        int warnings;
    } cases[] = {
        { "2\n", 3, 2, 0 },
        { "2abc\n", 3, 2, 0 },
        { "  +3  \n", 3, 3, 0 },
        { "0\n-1\n4\nabc\n3x\n", 3, 3, 4 },
        { "0 -1 4 abc 1\n", 3, 1, 4 },
        { "2\n1\n", 1, 1, 1 },
        { "4294967298 2\n", 3, 2, 1 },
        { "99999999999999999999999 2\n", 3, 2, 1 },
        { QByteArray(5000, '9') + "\n2\n", 3, 2, 1 },
        { "-" + QByteArray(5000, '9') + "\n2\n", 3, 2, 1 },
    };
    for (const auto &c : cases) {
        feed(c.input);
        std::optional<int> value;
        std::string text;
        {
            StdoutCapture capture;
            value = readSelection(c.count);
            text = capture.text();
        }
        std::string expected;
        for (int i = 0; i < c.warnings; ++i)
            expected += kPrompt + kWarning;
        expected += kPrompt;
        EXPECT_EQ(value, std::optional<int>(c.expected)) << c.input.left(40).toStdString();
        EXPECT_EQ(text, expected) << c.input.left(40).toStdString();
    }
}

TEST_F(ConsoleInputTest, SelectionLeavesTheRestOfTheInputUnread)
{
    feed("2 3\n");
    {
        StdoutCapture capture;
        EXPECT_EQ(readSelection(3), std::optional<int>(2));
    }
    QByteArray word;
    ASSERT_TRUE(readInputWord(word));
    EXPECT_EQ(word.toStdString(), "3");
}

TEST_F(ConsoleInputTest, MenusNumberTheirItemsFromOne)
{
    const QStringList items = { "a.pdb", "100% B.pdb" };
    feed("2\n");
    {
        StdoutCapture capture;
        EXPECT_EQ(selectFromList(items, "Pick a file"), std::optional<int>(2));
        EXPECT_EQ(capture.text(), "Pick a file\n\t1 > \ta.pdb\n\t2 > \t100% B.pdb\n" + kPrompt);
    }
    feed("1\n");
    {
        StdoutCapture capture;
        EXPECT_EQ(selectFromMenu(items, "Pick a version", "\t%1 > %2"), std::optional<int>(1));
        EXPECT_EQ(capture.text(), "Pick a version\n\t1 > a.pdb\n\t2 > 100% B.pdb\n" + kPrompt);
    }
}

TEST_F(ConsoleInputTest, EndOfInputIsNoSelectionWithOneErrorLine)
{
    const struct
    {
        QByteArray input;
        int count;
        std::string expected;
    } cases[] = {
        { "", 3, kPrompt + kNoSelection },
        { " \n\t\n\n", 3, kPrompt + kNoSelection },
        { "abc", 3, kPrompt + kWarning + kPrompt + kNoSelection },
        { "9\n0\n", 1, kPrompt + kWarning + kPrompt + kWarning + kPrompt + kNoSelection },
    };
    for (const auto &c : cases) {
        feed(c.input);
        std::optional<int> value = 0;
        std::string text;
        {
            StdoutCapture capture;
            value = readSelection(c.count);
            text = capture.text();
        }
        EXPECT_FALSE(value.has_value()) << '"' << c.input.toStdString() << '"';
        EXPECT_EQ(text, c.expected) << '"' << c.input.toStdString() << '"';
    }
}

} // namespace
