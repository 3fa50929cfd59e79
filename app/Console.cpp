#include "app/Console.h"

#include <QTime>

#include <cctype>
#include <climits>
#include <cstdio>

namespace {

// Only a word's leading integer matters, and any integer longer than this is
// out of range anyway; the rest of a longer word is read and dropped.
constexpr int kMaxKeptWordBytes = 64;

const char kPrompt[] = "\nPlease enter your selection > ";

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

void consolePrint(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
}

void consoleError(const QString &text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

void consolePrintTimed(const QString &text)
{
    consolePrint(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz::")) + text);
}

void printBanner(const QString &version)
{
    const QString stars(62, QLatin1Char('*'));
    consolePrint(stars);
    consolePrint(QStringLiteral("ZORVA migration tool"));
    consolePrint(QStringLiteral("Version %1").arg(version));
    consolePrint(stars);
}

std::optional<int> selectFromList(const QStringList &items, const QString &title)
{
    return selectFromMenu(items, title, QStringLiteral("\t%1 > \t%2"));
}

std::optional<int> selectFromMenu(const QStringList &items, const QString &title, const QString &itemTemplate)
{
    consolePrint(title);
    for (int i = 0; i < items.size(); ++i)
        consolePrint(itemTemplate.arg(QString::number(i + 1), items.at(i)));
    return readSelection(int(items.size()));
}

std::optional<int> readSelection(int count)
{
    QByteArray word;
    for (;;) {
        std::printf("%s", kPrompt);
        // Standard output may be fully buffered; the user has to see the prompt.
        std::fflush(stdout);
        if (!readInputWord(word)) {
            // Nobody can answer any more. The prompt's line is still open.
            consolePrint(QStringLiteral("\nERROR :: No selection was made"));
            return std::nullopt;
        }
        const long long value = leadingInteger(word);
        if (value >= 1 && value <= count)
            return int(value);
        consolePrint(QStringLiteral("Warn :: Please enter a valid choice"));
    }
}

bool readInputWord(QByteArray &word)
{
    word.clear();
    int c = std::getchar();
    while (c != EOF && std::isspace(c))
        c = std::getchar();
    if (c == EOF)
        return false;
    while (c != EOF && !std::isspace(c)) {
        if (word.size() < kMaxKeptWordBytes)
            word.append(char(c));
        c = std::getchar();
    }
    return true;
}

long long leadingInteger(const QByteArray &word)
{
    const qsizetype size = word.size();
    qsizetype i = 0;
    while (i < size && std::isspace(static_cast<unsigned char>(word.at(i))))
        ++i;
    bool negative = false;
    if (i < size && (word.at(i) == '+' || word.at(i) == '-')) {
        negative = word.at(i) == '-';
        ++i;
    }
    long long value = 0;
    for (; i < size && isAsciiDigit(word.at(i)); ++i) {
        const int digit = word.at(i) - '0';
        if (value > (LLONG_MAX - digit) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

QString padRight(const QString &text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '), false);
}
