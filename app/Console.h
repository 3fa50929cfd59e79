#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// The one way the tool talks to its user: lines on an output stream, errors
// on an error stream, menus answered on an input stream, and the progress
// line. main makes one on the process's standard streams and hands it to
// whoever prints; tests give it streams of their own. The console does not
// own the streams: it never closes them.
//
// The output stream may be a pipe or a file, where the C library buffers it
// fully; the error stream is written whole at once. So that the two keep
// their order where they meet (as in 2>&1), the output is flushed before
// every error line, and before every prompt, which the user has to see.
class Console
{
public:
    Console(std::FILE *out, std::FILE *err, std::FILE *in);
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // One UTF-8 line on the output ("%s\n").
    void print(const QString &line);
    // The line with a local-time "hh:mm:ss:zzz::" prefix.
    void printTimed(const QString &line);
    // One UTF-8 line on the error stream, after whatever the output holds so
    // far.
    void error(const QString &line);
    // Bytes on the output as they are, line break or not: the database
    // layer's fixed texts, the help.
    void write(const QByteArray &text);
    // Hands what the output holds to its reader: before something else (a
    // child process, the end of the run) could come first.
    void flush();

    // The four banner lines.
    void printBanner(const QString &version);
    // Prints title and items ("\t%1 > \t%2") and returns the chosen 1-based
    // position. At end of input prints "ERROR :: No selection was made" and
    // returns none: nobody can answer any more.
    std::optional<int> selectFromList(const QStringList &items, const QString &title);
    // The same menu with another item template (%1 the position, %2 the
    // item); the version menu has no tab after ">".
    std::optional<int> selectFromMenu(const QStringList &items, const QString &title, const QString &itemTemplate);
    // The prompt, read and validation loop shared by every menu: returns a
    // value from 1 to count, warning and asking again for anything else;
    // none at the end of input.
    std::optional<int> readSelection(int count);
    // Reads one whitespace-delimited word from the input. False at end of
    // input. Words of any length are consumed; only the first bytes are kept.
    bool readInputWord(QByteArray &word);

    // The progress text on the error stream, in place ("\r"), when that is a
    // terminal, at most every so often; elsewhere nothing, so that a log
    // holds no half lines.
    void showProgress(const QString &text);
    // Blanks the progress line so that other output starts on a clean line;
    // nothing when none is shown.
    void clearProgress();

private:
    std::FILE *m_out;
    std::FILE *m_err;
    std::FILE *m_in;

    bool m_progressShown = false;
    // The longest progress text shown since the line was last cleared.
    qsizetype m_progressWidth = 0;
    // Asked once: the error stream does not become a terminal mid-run, and
    // asking costs a system call per node.
    std::optional<bool> m_errIsTerminal;
    QElapsedTimer m_progressClock;
};

// The value of a word as C atoi reads it; 0 when it starts with no number.
// A value beyond the 64-bit range is clamped to its limit, so it is never
// mistaken for a small number.
long long leadingInteger(const QByteArray &word);
// Pads with spaces to width; never cuts.
QString padRight(const QString &text, int width);
