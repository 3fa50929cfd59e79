#include "persistence/StorageFormat.h"

#include <QLocale>

#include <charconv>
#include <system_error>

const char kListSeparator[] = "|$|";
const char kColumnSeparator[] = "_h_";

namespace {

struct TagEntry
{
    MemberKind kind;
    const char *tag;
};

const TagEntry kTags[] = {
    {MemberKind::LongLong, "LONGLONG"},
    {MemberKind::Bool, "BOOL"},
    {MemberKind::Double, "DOUBLE"},
    {MemberKind::String, "STRING"},
    {MemberKind::Reference, "HINTENT"},
    {MemberKind::StringList, "STRINGLIST"},
    {MemberKind::Integers, "INTLIST"},
    {MemberKind::Doubles, "DOUBLELIST"},
    {MemberKind::Booleans, "BOOLLIST"},
    {MemberKind::ReferenceList, "HINTENTLIST"},
};

// A locale that, like the string class's own number parsing, refuses group
// separators: "1,5" must not silently become 15.
QLocale strictLocale(const QLocale &locale)
{
    QLocale strict(locale);
    strict.setNumberOptions(strict.numberOptions() | QLocale::RejectGroupSeparator);
    return strict;
}

// The pieces of a stored list; empty text is an empty list, not one empty
// element.
QStringList listPieces(const QString &text)
{
    if (text.isEmpty())
        return QStringList();
    return text.split(QLatin1String(kListSeparator), Qt::KeepEmptyParts);
}

} // namespace

QString typeTagOf(MemberKind kind)
{
    for (const TagEntry &entry : kTags) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.tag);
    }
    return QString();
}

MemberKind kindOfTag(const QString &tag)
{
    // ASCII letters only, as SQLite compares column names: a text that some
    // other character's case mapping would turn into a tag is no tag.
    for (const TagEntry &entry : kTags) {
        const QLatin1String name(entry.tag);
        if (tag.size() != name.size())
            continue;
        bool same = true;
        for (qsizetype i = 0; same && i < tag.size(); ++i) {
            const char16_t c = tag.at(i).unicode();
            const char16_t upper = (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
            same = upper == char16_t(name.at(i).unicode());
        }
        if (same)
            return entry.kind;
    }
    return MemberKind::None;
}

QString columnNameFor(const QString &member, const QString &tag)
{
    return member + QLatin1String(kColumnSeparator) + tag;
}

QStringList splitColumnName(const QString &column)
{
    return column.split(QLatin1String(kColumnSeparator), Qt::KeepEmptyParts);
}

QString quoteIdentifier(const QString &identifier)
{
    QString quoted = identifier;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The unary plus takes the column's affinity away, so that each comparison
// below sees the stored value as it is and not converted by the column's
// declared type.
QString storedIdSql(const QString &column)
{
    const QString value = QLatin1Char('+') + column;
    return QStringLiteral("(CASE typeof(%1)"
                          " WHEN 'integer' THEN %1"
                          " WHEN 'real' THEN CASE WHEN %1 = CAST(%1 AS INTEGER) THEN CAST(%1 AS INTEGER) END"
                          " WHEN 'text' THEN CASE WHEN CAST(CAST(%1 AS INTEGER) AS TEXT) = %1"
                          " THEN CAST(%1 AS INTEGER) END"
                          " END)")
        .arg(value);
}

// Whatever the column's affinity, one of the two parameters meets the stored
// value as storedIdSql's rule does: a column of numeric affinity converts the
// text parameter to the same integer, a text column the integer to the same
// text, and a column without affinity compares integers and reals with the
// integer and texts with the text, exactly.
QString storedIdMatchSql(const QString &column)
{
    return column + QStringLiteral(" IN (?, ?)");
}

QByteArray storedIdText(qint64 id)
{
    return QByteArray::number(id);
}

QString encodeBool(bool value)
{
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

bool decodeBool(const QString &text)
{
    return text == QLatin1String("TRUE");
}

QString encodeStringList(const QStringList &list)
{
    return list.join(QLatin1String(kListSeparator));
}

QStringList decodeStringList(const QString &text)
{
    return listPieces(text);
}

QString encodeIntList(const IntList &list)
{
    QStringList pieces;
    pieces.reserve(list.size());
    for (qlonglong value : list)
        pieces.append(QString::number(value));
    return pieces.join(QLatin1String(kListSeparator));
}

IntList decodeIntList(const QString &text)
{
    IntList list;
    for (const QString &piece : listPieces(text))
        list.append(parseLongLong(piece));
    return list;
}

namespace {

// printf's "%g" with 6 significant digits, but always in the C locale: ties
// round to even digits and negative zero keeps its sign, as in the texts the
// product itself stores.
QString formatDoubleG6(double value)
{
    char buffer[32];
    const std::to_chars_result result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (result.ec != std::errc())
        return QString();
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

} // namespace

QString encodeDoubleList(const DoubleList &list)
{
    QStringList pieces;
    pieces.reserve(list.size());
    for (double value : list)
        pieces.append(formatDoubleG6(value));
    return pieces.join(QLatin1String(kListSeparator));
}

DoubleList decodeDoubleList(const QString &text)
{
    DoubleList list;
    for (const QString &piece : listPieces(text))
        list.append(parseDouble(piece));
    return list;
}

QString encodeBoolList(const BoolList &list)
{
    QStringList pieces;
    pieces.reserve(list.size());
    for (bool value : list)
        pieces.append(value ? QStringLiteral("1") : QStringLiteral("0"));
    return pieces.join(QLatin1String(kListSeparator));
}

BoolList decodeBoolList(const QString &text)
{
    BoolList list;
    for (const QString &piece : listPieces(text))
        list.append(parseLongLong(piece) != 0);
    return list;
}

// The default locale (the system's unless the program chose another) is
// tried first, then C; a text that neither accepts gives 0.
qlonglong parseLongLong(const QString &text, bool *ok)
{
    bool parsed = false;
    qlonglong value = strictLocale(QLocale()).toLongLong(text, &parsed);
    if (!parsed)
        value = strictLocale(QLocale::c()).toLongLong(text, &parsed);
    if (!parsed)
        value = 0;
    if (ok)
        *ok = parsed;
    return value;
}

double parseDouble(const QString &text, bool *ok)
{
    bool parsed = false;
    double value = strictLocale(QLocale()).toDouble(text, &parsed);
    if (!parsed)
        value = strictLocale(QLocale::c()).toDouble(text, &parsed);
    if (!parsed)
        value = 0.0;
    if (ok)
        *ok = parsed;
    return value;
}

// Formatted in the C locale so that month names and am/pm stay English
// whatever the default locale is; nothing ever parses the text back.
QString formatTimestamp(const QDateTime &dateTime)
{
    return QLocale::c().toString(dateTime, QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

// Cut from the whole text rather than formatted in two pieces: the hour is
// on the twelve-hour clock only because "ap" is in the same format.
TimestampParts timestampPartsOf(const QDateTime &dateTime)
{
    const QString text = formatTimestamp(dateTime);
    // The milliseconds are the three digits after the last colon.
    const qsizetype start = text.lastIndexOf(QLatin1Char(':')) + 1;
    return {text.left(start), text.mid(start + 3)};
}

QString joinTimestamp(const TimestampParts &parts, int milliseconds)
{
    return parts.beforeMilliseconds + QStringLiteral("%1").arg(milliseconds, 3, 10, QLatin1Char('0'))
           + parts.afterMilliseconds;
}

QString currentTimestamp()
{
    return formatTimestamp(QDateTime::currentDateTime());
}
