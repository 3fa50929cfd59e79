#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// One UTF-8 line on standard output ("%s\n").
void consolePrint(const QString &text);
// One UTF-8 line on standard error, after whatever standard output holds so
// far, so that the two streams keep their order where they meet.
void consoleError(const QString &text);
// The line with a local-time "hh:mm:ss:zzz::" prefix.
void consolePrintTimed(const QString &text);
// The four banner lines.
void printBanner(const QString &version);
// Prints title and items ("\t%1 > \t%2") and returns the chosen 1-based
// position. At end of input prints "ERROR :: No selection was made" and
// returns none: nobody can answer any more.
std::optional<int> selectFromList(const QStringList &items, const QString &title);
// The same menu with another item template (%1 the position, %2 the item);
// the version menu has no tab after ">".
std::optional<int> selectFromMenu(const QStringList &items, const QString &title, const QString &itemTemplate);
// The prompt, read and validation loop shared by every menu: returns a value
// from 1 to count, warning and asking again for anything else; none at the
// end of input.
std::optional<int> readSelection(int count);
// Reads one whitespace-delimited word from standard input. False at end of
// input. Words of any length are consumed; only the first bytes are kept.
bool readInputWord(QByteArray &word);
// The value of a word as C atoi reads it; 0 when it starts with no number.
// A value beyond the 64-bit range is clamped to its limit, so it is never
// mistaken for a small number.
long long leadingInteger(const QByteArray &word);
// Pads with spaces to width; never cuts.
QString padRight(const QString &text, int width);
