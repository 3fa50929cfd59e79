/*
 * Drives Console and the helpers padRight and leadingInteger with tables of input and exact
 * expected output. TestConsole joins a console to captured streams for the plain cases;
 * WatchedInput replaces the input where it matters when a prompt becomes visible, and Terminal
 * replaces the error stream where the console must find a real terminal. The menu tests build
 * their expected text from the shared prompt, warning and end-of-input texts below.
 */
#include "app/Console.h"

#include "app/CMigrationSequence.h"
#include "db/DbMessages.h"
#include "tests/support/ConsoleStreams.h"
#include "tests/support/TestSupport.h"

#include <QTime>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Ends without a line feed, and what a user types is not part of the captured output, so a warning
// follows directly on the prompt's line there.
const std::string kPrompt = "\nPlease enter your selection > ";
const std::string kWarning = "Warn :: Please enter a valid choice\n";
const std::string kNoSelection = "\nERROR :: No selection was made\n";

TEST(PadRightTest, PadsToWidthAndNeverCuts)
{
    // The width counts characters, not UTF-8 bytes: "Zürich" is 6 characters in 7 bytes and gets
    // two blanks to reach 8. A width that is already reached, zero or negative leaves the text as
    // it is.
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
    // A word without a leading number reads as 0, which no menu numbered from one offers.
    // 18446744073709551618 is 2^64 + 2, so a wrapped result would be 2, a plausible choice.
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

// A console on streams of the test's own.
struct TestConsole
{
    explicit TestConsole(const QByteArray &input = QByteArray(),
                         ConsoleStreams::Errors errors = ConsoleStreams::Errors::Apart)
        : streams(input, errors)
        , console(streams.out(), streams.err(), streams.in())
    {
    }

    // Must stay declared before console: members are built in this order, and console's
    // initializer takes its streams from here. Destruction runs in reverse, so the streams also
    // outlive the console.
    ConsoleStreams streams;
    Console console;
};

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
        TestConsole t;
        t.console.print(c.text);
        EXPECT_EQ(t.streams.outText(), c.expected);
        EXPECT_EQ(t.streams.errText(), "");
    }
}

TEST(ConsolePrintTest, BannerFramesNameAndVersionWithStars)
{
    const std::string stars(62, '*');
    TestConsole t;
    t.console.printBanner("7.6.2.0");
    EXPECT_EQ(t.streams.outText(), stars + "\nZORVA migration tool\nVersion 7.6.2.0\n" + stars + "\n");
}

TEST(ConsolePrintTest, TimedLineStartsWithTheLocalTime)
{
    TestConsole t;
    const QTime before = QTime::currentTime();
    t.console.printTimed("x");
    const QTime after = QTime::currentTime();
    // Kept in a named variable because match refers into it and is read further down.
    const std::string text = t.streams.outText();

    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, std::regex("(\\d{2}:\\d{2}:\\d{2}:\\d{3})::x\n"))) << text;
    const QTime printed = QTime::fromString(QString::fromStdString(match[1].str()), "hh:mm:ss:zzz");
    ASSERT_TRUE(printed.isValid()) << text;
    // A QTime has no date: from 23:59:59.999 to 00:00:00.001 the later time compares as smaller,
    // and the range check below would mean nothing.
    if (after < before)
        GTEST_SKIP() << "ran across midnight";
    // 24-hour clock, milliseconds included: the printed time lies within the call.
    EXPECT_TRUE(before <= printed && printed <= after)
        << text << " not within " << before.toString("hh:mm:ss.zzz").toStdString() << " - "
        << after.toString("hh:mm:ss.zzz").toStdString();
}

// The output is fully buffered as on a pipe; every error line must still
// land after the output printed before it.
TEST(ConsoleErrorTest, ErrorLinesKeepTheirPlaceAmongTheOutput)
{
    TestConsole merged(QByteArray(), ConsoleStreams::Errors::Merged);
    merged.console.print("one");
    // write adds no line feed, so the error text has to continue this very line, not merely come
    // after it.
    merged.console.write("two, ");
    merged.console.error("three");
    merged.console.print("four");
    merged.console.error(QString::fromUtf8("f\u00fcnf 100%s"));
    merged.console.print("six");
    EXPECT_EQ(merged.streams.outText(), "one\ntwo, three\nfour\nf\xc3\xbcnf 100%s\nsix\n");

    TestConsole apart;
    apart.console.print("one");
    apart.console.error("two");
    EXPECT_EQ(apart.streams.outText(), "one\n");
    EXPECT_EQ(apart.streams.errText(), "two\n");
}

// The driver's database policy has the database layer's fixed texts printed
// on its console, line break or not, in order with its own lines.
TEST(ConsoleErrorTest, DatabaseTextsGoToTheDriversConsole)
{
    TestConsole t(QByteArray(), ConsoleStreams::Errors::Merged);
    {
        CMigrationSequence sequence(t.console, RunOptions(), RunEnvironment());
        const DatabasePolicy &policy = sequence.databasePolicy();
        t.console.print("before");
        DbMessages::notInitialized(policy);
        DbMessages::shrinkFailed(policy);
        t.console.error("between");
        DbMessages::walNotEnabled(policy);
        DbMessages::executionFailed(policy, DbError(1, 1, "near \"x\": syntax error"));
    }
    // The first two database texts carry no line feed, so "between" lands on their line, and its
    // line feed is the first one after "before".
    const std::string expected = "before\n"
                                 "ERROR :: Database not yet initializedWarning :: Failed to shrink memory"
                                 "between\n"
                                 "Failed to enable WAL journal mode\n"
                                 "Error while executing the statement  1 :: near \"x\": syntax error\n";
    EXPECT_EQ(t.streams.outText(), expected);
}

TEST(ConsoleInputTest, WordsAreSplitAtWhiteSpaceAndEndOfInputIsTold)
{
    TestConsole t(" \t\n first\tsecond\n\n  last");
    QByteArray word;
    ASSERT_TRUE(t.console.readInputWord(word));
    EXPECT_EQ(word.toStdString(), "first");
    ASSERT_TRUE(t.console.readInputWord(word));
    EXPECT_EQ(word.toStdString(), "second");
    ASSERT_TRUE(t.console.readInputWord(word));
    EXPECT_EQ(word.toStdString(), "last");
    // The word is emptied at the end of input, so "last" cannot be taken for a new answer, and
    // asking again gives the same result.
    EXPECT_FALSE(t.console.readInputWord(word));
    EXPECT_TRUE(word.isEmpty());
    EXPECT_FALSE(t.console.readInputWord(word));
}

TEST(ConsoleInputTest, LongWordIsConsumedWholeButKeptShort)
{
    // The 7 shows that the part of the long word beyond the limit is dropped, rather than handed
    // out as the next word.
    TestConsole t(QByteArray(100000, 'x') + " 7\n");
    QByteArray word;
    ASSERT_TRUE(t.console.readInputWord(word));
    EXPECT_FALSE(word.isEmpty());
    EXPECT_LE(word.size(), 1024);
    EXPECT_EQ(word.toStdString(), std::string(size_t(word.size()), 'x'));
    ASSERT_TRUE(t.console.readInputWord(word));
    EXPECT_EQ(word.toStdString(), "7");
    EXPECT_FALSE(t.console.readInputWord(word));
}

TEST(ConsoleInputTest, SelectionWarnsAndAsksAgainUntilInRange)
{
    // Refused words cost one warning each, whether they share a line or not. 4294967298 is 2^32 +
    // 2 and would pass as 2 if cut to 32 bits. The 5000 digits are longer than the word that is
    // kept, yet they too give one warning and not several.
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
        TestConsole t(c.input);
        const std::optional<int> value = t.console.readSelection(c.count);
        std::string expected;
        for (int i = 0; i < c.warnings; ++i)
            expected += kPrompt + kWarning;
        expected += kPrompt;
        EXPECT_EQ(value, std::optional<int>(c.expected)) << c.input.left(40).toStdString();
        EXPECT_EQ(t.streams.outText(), expected) << c.input.left(40).toStdString();
    }
}

TEST(ConsoleInputTest, SelectionLeavesTheRestOfTheInputUnread)
{
    // The rest of the line is not thrown away after a choice, so one line can answer several
    // questions.
    TestConsole t("2 3\n");
    EXPECT_EQ(t.console.readSelection(3), std::optional<int>(2));
    QByteArray word;
    ASSERT_TRUE(t.console.readInputWord(word));
    EXPECT_EQ(word.toStdString(), "3");
}

// Input that notes, at each byte it hands over, what the output's reader
// could see by then: the console waits for its user there.
struct WatchedInput
{
    const ConsoleStreams *streams = nullptr;
    QByteArray bytes;
    qsizetype next = 0;
    std::vector<std::string> seenBeforeByte;

    // The read function of an fopencookie stream: cookie is the WatchedInput itself, and a return
    // of 0 means end of input.
    static ssize_t read(void *cookie, char *buffer, size_t size)
    {
        auto *input = static_cast<WatchedInput *>(cookie);
        if (size == 0 || input->next >= input->bytes.size())
            return 0;
        // Taken before the byte is handed over, so entry i tells what was visible while byte i was
        // still awaited.
        input->seenBeforeByte.push_back(input->streams->outTextSeen());
        // One byte a call, whatever size was asked for, so that stdio has to come back for the
        // next one and no snapshot is skipped.
        buffer[0] = input->bytes.at(input->next++);
        return 1;
    }
};

TEST(ConsoleInputTest, EveryPromptIsSeenBeforeTheAnswerIsRead)
{
    ConsoleStreams streams;
    WatchedInput watched;
    watched.streams = &streams;
    watched.bytes = "x\n2\n";
    // The write, seek and close functions are null: the stream is only read, and closing it leaves
    // watched, a local variable, alone.
    std::FILE *input = fopencookie(&watched, "r", {&WatchedInput::read, nullptr, nullptr, nullptr});
    ASSERT_NE(input, nullptr);
    {
        Console console(streams.out(), streams.err(), input);
        EXPECT_EQ(console.selectFromList({"a.pdb", "b.pdb"}, "Pick a file"), std::optional<int>(2));
    }
    std::fclose(input);
    const std::string menu = "Pick a file\n\t1 > \ta.pdb\n\t2 > \tb.pdb\n";
    // The first three bytes are x, a line feed and 2. Entry 0 is the state before the first
    // answer, and entry 2 the state before the second, after x was refused and the prompt
    // repeated.
    ASSERT_GE(watched.seenBeforeByte.size(), 3u);
    EXPECT_EQ(watched.seenBeforeByte.at(0), menu + kPrompt);
    EXPECT_EQ(watched.seenBeforeByte.at(2), menu + kPrompt + kWarning + kPrompt);
}

TEST(ConsoleInputTest, MenusNumberTheirItemsFromOne)
{
    const QStringList items = { "a.pdb", "100% B.pdb" };
    {
        TestConsole t("2\n");
        EXPECT_EQ(t.console.selectFromList(items, "Pick a file"), std::optional<int>(2));
        EXPECT_EQ(t.streams.outText(), "Pick a file\n\t1 > \ta.pdb\n\t2 > \t100% B.pdb\n" + kPrompt);
    }
    {
        TestConsole t("1\n");
        // The caller's pattern takes the number as %1 and the item as %2; unlike in the list
        // above, no tab precedes the item.
        EXPECT_EQ(t.console.selectFromMenu(items, "Pick a version", "\t%1 > %2"), std::optional<int>(1));
        EXPECT_EQ(t.streams.outText(), "Pick a version\n\t1 > a.pdb\n\t2 > 100% B.pdb\n" + kPrompt);
    }
}

TEST(ConsoleInputTest, EndOfInputIsNoSelectionWithOneErrorLine)
{
    // A last word without white space after it still counts: "abc" is refused with a warning and a
    // new prompt before the end of input is reported.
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
        TestConsole t(c.input);
        EXPECT_FALSE(t.console.readSelection(c.count).has_value()) << '"' << c.input.toStdString() << '"';
        EXPECT_EQ(t.streams.outText(), c.expected) << '"' << c.input.toStdString() << '"';
        EXPECT_EQ(t.streams.errText(), "");
    }
}

// A pseudo-terminal: what is written to its terminal side is read back raw
// from the other.
class Terminal
{
public:
    // A step that fails before the stream is opened returns early and leaves m_stream null, which
    // the test checks before it uses the terminal.
    Terminal()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        const int slave = open(ptsname(m_master), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return;
        termios settings{};
        tcgetattr(slave, &settings);
        // Raw mode switches off output processing, such as a line feed becoming CR LF, so the
        // bytes arrive as they were written.
        cfmakeraw(&settings);
        tcsetattr(slave, TCSANOW, &settings);
        m_stream = fdopen(slave, "w");
    }
    ~Terminal()
    {
        if (m_stream)
            std::fclose(m_stream);
        if (m_master >= 0)
            close(m_master);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    std::FILE *stream() const { return m_stream; }

    // What arrived, waiting a little for the expected length.
    std::string read(size_t expectedSize)
    {
        std::string text;
        pollfd ready{m_master, POLLIN, 0};
        // The 2000 ms run anew for each wait. On a timeout the shorter text is returned and the
        // comparison fails; surplus bytes that came in the same read are kept, so they show as
        // well.
        while (text.size() < expectedSize && poll(&ready, 1, 2000) > 0) {
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
        }
        return text;
    }

private:
    int m_master = -1;
    std::FILE *m_stream = nullptr;
};

TEST(ConsoleProgressTest, OnATerminalTheLineIsRedrawnInPlaceAndBlankedToItsWidestText)
{
    Terminal terminal;
    ASSERT_NE(terminal.stream(), nullptr) << "no pseudo-terminal";
    ConsoleStreams streams;
    // Progress goes to the error stream, so that is the one that must be a terminal.
    Console console(streams.out(), terminal.stream(), streams.in());
    console.showProgress("reading node 10 of 12");
    // Past the interval between two redraws.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    console.showProgress("node 1 of 12");
    // Too soon after the last redraw.
    console.showProgress("node 2 of 12");
    console.clearProgress();
    console.clearProgress();
    // A new line is drawn at once, and blanked to its own width.
    console.showProgress("node 3 of 12");
    console.clearProgress();

    // 21 is the length of "reading node 10 of 12", the widest text of the first line, though the
    // last one drawn has 12. "node 2 of 12" is absent because it came too soon, and the second
    // clearProgress adds nothing. The next line starts afresh, so it is blanked with 12 spaces and
    // the earlier 21 must not carry over.
    const std::string expected = "\rreading node 10 of 12\rnode 1 of 12\r" + std::string(21, ' ') + "\r"
                                 + "\rnode 3 of 12\r" + std::string(12, ' ') + "\r";
    EXPECT_EQ(terminal.read(expected.size()), expected);
    EXPECT_EQ(streams.outText(), "");
}

TEST(ConsoleProgressTest, ElsewhereThereIsNoProgressLine)
{
    // These streams are no terminal, as when errors go to a file: not even a carriage return may
    // be written.
    TestConsole t;
    t.console.showProgress("node 1 of 2");
    t.console.clearProgress();
    t.console.print("done");
    EXPECT_EQ(t.streams.errText(), "");
    EXPECT_EQ(t.streams.outText(), "done\n");
}

} // namespace
