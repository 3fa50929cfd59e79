/*
 * A first scan looks for a control character and returns the text as it is when there is none;
 * otherwise the part before it is copied in one piece and the rest is appended unit by unit, with
 * the control characters escaped.
 */
#include "platform/ShownText.h"

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

const char kHexDigits[] = "0123456789abcdef";

void appendEscape(QString &shown, char16_t c)
{
    switch (c) {
    case u'\t':
        shown += QLatin1String("\\t");
        return;
    case u'\n':
        shown += QLatin1String("\\n");
        return;
    case u'\r':
        shown += QLatin1String("\\r");
        return;
    default:
        break;
    }
    if (c <= 0x7f) {
        shown += QLatin1String("\\x");
    } else {
        shown += QLatin1String("\\u00");
    }
    shown += QLatin1Char(kHexDigits[(c >> 4) & 0xf]);
    shown += QLatin1Char(kHexDigits[c & 0xf]);
}

} // namespace

QString shownText(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && !isControl(text.at(first).unicode()))
        ++first;
    // The usual case: nothing to escape, and nothing copied.
    if (first == text.size())
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    shown.append(QStringView(text).first(first));
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isControl(c))
            appendEscape(shown, c);
        else
            shown.append(QChar(c));
    }
    return shown;
}
