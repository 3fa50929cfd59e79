#include "app/Console.h"

#include "app/Texts.h"
#include "platform/Platform.h"

#include <QTime>

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

// Only a word's leading integer matters, and any integer longer than this is
// out of range anyway; the rest of a longer word is read and dropped.
constexpr int kMaxKeptWordBytes = 64;

const char kPrompt[] = "\nPlease enter your selection > ";

// The progress line is redrawn at most this often.
constexpr qint64 kProgressIntervalMs = 250;

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

Console::Console(std::FILE *out, std::FILE *err, std::FILE *in)
    : m_out(out)
    , m_err(err)
    , m_in(in)
{
}

void Console::print(const QString &line)
{
    // "%s" rather than fputs: a text is printed up to a NUL it may hold, as
    // the tool always printed it.
    std::fprintf(m_out, "%s\n", line.toUtf8().constData());
}

void Console::printTimed(const QString &line)
{
    print(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz::")) + line);
}

void Console::error(const QString &line)
{
    std::fflush(m_out);
    std::fprintf(m_err, "%s\n", line.toUtf8().constData());
    std::fflush(m_err);
}

void Console::write(const QByteArray &text)
{
    std::fputs(text.constData(), m_out);
}

void Console::flush()
{
    std::fflush(m_out);
}

void Console::printBanner(const QString &version)
{
    const QString stars(62, QLatin1Char('*'));
    print(stars);
    print(Texts::bannerTitle());
    print(Texts::bannerVersion(version));
    print(stars);
}

std::optional<int> Console::selectFromList(const QStringList &items, const QString &title)
{
    return selectFromMenu(items, title, Texts::databaseMenuItem());
}

std::optional<int> Console::selectFromMenu(const QStringList &items, const QString &title,
                                           const QString &itemTemplate)
{
    print(title);
    for (int i = 0; i < items.size(); ++i)
        print(itemTemplate.arg(QString::number(i + 1), items.at(i)));
    return readSelection(int(items.size()));
}

std::optional<int> Console::readSelection(int count)
{
    QByteArray word;
    for (;;) {
        std::fputs(kPrompt, m_out);
        // The output may be fully buffered; the user has to see the prompt.
        std::fflush(m_out);
        if (!readInputWord(word)) {
            // Nobody can answer any more. The prompt's line is still open.
            print(Texts::noSelection());
            return std::nullopt;
        }
        const long long value = leadingInteger(word);
        if (value >= 1 && value <= count)
            return int(value);
        print(Texts::invalidChoice());
    }
}

bool Console::readInputWord(QByteArray &word)
{
    word.clear();
    int c = std::getc(m_in);
    while (c != EOF && std::isspace(c))
        c = std::getc(m_in);
    if (c == EOF)
        return false;
    while (c != EOF && !std::isspace(c)) {
        if (word.size() < kMaxKeptWordBytes)
            word.append(char(c));
        c = std::getc(m_in);
    }
    return true;
}

void Console::showProgress(const QString &text)
{
    if (!m_errIsTerminal)
        m_errIsTerminal = platformIsTerminal(m_err);
    if (!*m_errIsTerminal)
        return;
    if (m_progressShown && m_progressClock.isValid() && m_progressClock.elapsed() < kProgressIntervalMs)
        return;
    m_progressClock.start();
    const QByteArray bytes = text.toUtf8();
    std::fprintf(m_err, "\r%s", bytes.constData());
    std::fflush(m_err);
    m_progressWidth = std::max(m_progressWidth, bytes.size());
    m_progressShown = true;
}

void Console::clearProgress()
{
    if (!m_progressShown)
        return;
    // Back to the start of the line, blank it, and back again.
    std::fprintf(m_err, "\r%*s\r", int(m_progressWidth), "");
    std::fflush(m_err);
    m_progressShown = false;
    m_progressWidth = 0;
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
