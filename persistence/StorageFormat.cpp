#include "persistence/StorageFormat.h"

#include <QLocale>

#include <charconv>
#include <optional>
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

// Calls take(piece) for each piece of a stored list, as listPieces cuts
// them, without a string for each.
template <typename Take>
void forEachListPiece(const QString &text, Take take)
{
    if (text.isEmpty())
        return;
    const QLatin1String separator(kListSeparator);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(separator, start);
        if (end < 0) {
            take(QStringView(text).mid(start));
            return;
        }
        take(QStringView(text).mid(start, end - start));
        start = end + separator.size();
    }
}

// Whether the text is a plain decimal number: an optional minus, digits
// without a needless leading zero, and (where fraction is allowed) a point
// followed by digits. Every locale reads such a text as C does, or does not
// read it and hands it to C, so parsing it directly gives what the two
// locale passes give, without building a locale for each number.
bool isPlainDecimal(QStringView text, bool fraction)
{
    qsizetype i = text.startsWith(u'-') ? 1 : 0;
    const qsizetype integerStart = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    const qsizetype integerDigits = i - integerStart;
    if (integerDigits == 0 || (integerDigits > 1 && text[integerStart] == u'0'))
        return false;
    if (i < text.size() && fraction && text[i] == u'.') {
        const qsizetype fractionStart = ++i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        if (i == fractionStart)
            return false;
    }
    return i == text.size();
}

// A plain decimal integer of at most 18 digits, which cannot overflow.
std::optional<qlonglong> plainInteger(QStringView text)
{
    const QStringView digits = text.startsWith(u'-') ? text.mid(1) : text;
    if (digits.size() > 18 || !isPlainDecimal(text, false) || text == u"-0")
        return std::nullopt;
    qlonglong value = 0;
    for (const QChar digit : digits)
        value = value * 10 + (digit.unicode() - u'0');
    return digits.size() < text.size() ? -value : value;
}

// A plain decimal number, correctly rounded as the locales' reading rounds it.
std::optional<double> plainReal(QStringView text)
{
    char buffer[40];
    if (text.size() > qsizetype(sizeof buffer) || !isPlainDecimal(text, true))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i)
        buffer[i] = char(text[i].unicode());
    double value = 0;
    const std::from_chars_result result = std::from_chars(buffer, buffer + text.size(), value);
    // A negative zero is left to the locale passes, sign and all.
    if (result.ec != std::errc() || result.ptr != buffer + text.size() || (value == 0 && text.startsWith(u'-')))
        return std::nullopt;
    return value;
}

// The value of a plain text as given; otherwise the default locale (the
// system's unless the program chose another) is tried first, then C, with
// read(locale, text, &parsed); a text that neither accepts gives 0.
template <typename T, typename Read>
T parseNumber(QStringView text, bool *ok, std::optional<T> plain, Read read)
{
    bool parsed = plain.has_value();
    T value = plain.value_or(T());
    if (!parsed)
        value = read(strictLocale(QLocale()), text, &parsed);
    if (!parsed)
        value = read(strictLocale(QLocale::c()), text, &parsed);
    if (!parsed)
        value = T();
    if (ok)
        *ok = parsed;
    return value;
}

qlonglong parseLongLongView(QStringView text, bool *ok = nullptr)
{
    return parseNumber(text, ok, plainInteger(text),
                       [](const QLocale &locale, QStringView t, bool *parsed) { return locale.toLongLong(t, parsed); });
}

double parseDoubleView(QStringView text, bool *ok = nullptr)
{
    return parseNumber(text, ok, plainReal(text),
                       [](const QLocale &locale, QStringView t, bool *parsed) { return locale.toDouble(t, parsed); });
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

namespace {

constexpr char16_t kRawByteBase = 0xDC00;

bool isRawByte(const QString &text, qsizetype i)
{
    const char16_t unit = text.at(i).unicode();
    if (unit < kRawByteBase + 0x80 || unit > kRawByteBase + 0xFF)
        return false;
    // The low half of a surrogate pair is a character's, not a byte's.
    return i == 0 || !QChar::isHighSurrogate(text.at(i - 1).unicode());
}

// The length of the well-formed UTF-8 sequence at bytes[i] (Unicode's table
// of well-formed byte sequences: no overlong forms, no surrogates, nothing
// above U+10FFFF) and its code point; 0 when there is none.
int wellFormedSequence(const QByteArray &bytes, qsizetype i, char32_t &codePoint)
{
    const auto at = [&bytes](qsizetype k) { return uchar(bytes.at(k)); };
    const uchar lead = at(i);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const uchar next = at(i + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return length;
}

} // namespace

QString textOfStoredBytes(const QByteArray &bytes)
{
    if (bytes.isNull())
        return QString();
    bool ascii = true;
    for (const char c : bytes) {
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return QString::fromLatin1(bytes);
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const int length = wellFormedSequence(bytes, i, codePoint);
        if (length == 0) {
            text.append(QChar(char16_t(kRawByteBase + uchar(bytes.at(i)))));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(codePoint)) {
            text.append(QChar(QChar::highSurrogate(codePoint)));
            text.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            text.append(QChar(char16_t(codePoint)));
        }
        i += length;
    }
    return text;
}

bool holdsRawBytes(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isRawByte(text, i))
            return true;
    }
    return false;
}

QByteArray storedBytesOfText(const QString &text)
{
    if (text.isNull())
        return QByteArray();
    if (!holdsRawBytes(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size() * 3);
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isRawByte(text, i))
            continue;
        bytes.append(QStringView(text).mid(start, i - start).toUtf8());
        bytes.append(char(text.at(i).unicode() - kRawByteBase));
        start = i + 1;
    }
    bytes.append(QStringView(text).mid(start).toUtf8());
    return bytes;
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
    forEachListPiece(text, [&list](QStringView piece) { list.append(parseLongLongView(piece)); });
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
    forEachListPiece(text, [&list](QStringView piece) { list.append(parseDoubleView(piece)); });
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
    forEachListPiece(text, [&list](QStringView piece) { list.append(parseLongLongView(piece) != 0); });
    return list;
}

qlonglong parseLongLong(const QString &text, bool *ok)
{
    return parseLongLongView(text, ok);
}

double parseDouble(const QString &text, bool *ok)
{
    return parseDoubleView(text, ok);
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
    if (milliseconds < 0 || milliseconds > 999)
        return parts.beforeMilliseconds + QStringLiteral("%1").arg(milliseconds, 3, 10, QLatin1Char('0'))
               + parts.afterMilliseconds;
    const QChar digits[3] = {QChar(u'0' + milliseconds / 100), QChar(u'0' + milliseconds / 10 % 10),
                             QChar(u'0' + milliseconds % 10)};
    QString text;
    text.reserve(parts.beforeMilliseconds.size() + 3 + parts.afterMilliseconds.size());
    text.append(parts.beforeMilliseconds).append(digits, 3).append(parts.afterMilliseconds);
    return text;
}

QString currentTimestamp()
{
    return formatTimestamp(QDateTime::currentDateTime());
}
