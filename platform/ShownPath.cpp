#include "platform/ShownPath.h"

#include <QDir>

namespace {

#ifdef Q_OS_WIN
// What makes the command interpreter split a word or read it as syntax.
const QString kSpecial = QStringLiteral("&()[]{}^=;!'+,`~%<>|");
#else
// What a POSIX shell reads unquoted without change, besides letters and
// digits: anything else may split the word, expand or start a comment.
const QString kPlain = QStringLiteral("/._-+,:@%=");
#endif

bool needsQuotes(const QString &path)
{
    if (path.isEmpty())
        return true;
    for (const QChar c : path) {
        if (c.isSpace())
            return true;
#ifdef Q_OS_WIN
        if (kSpecial.contains(c))
            return true;
#else
        if (!c.isLetterOrNumber() && !kPlain.contains(c))
            return true;
#endif
    }
    return false;
}

} // namespace

QString shownPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (!needsQuotes(native))
        return native;
#ifdef Q_OS_WIN
    return QLatin1Char('"') + native + QLatin1Char('"');
#else
    QString quoted = native;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
#endif
}
