#include "mask.h"

#include <algorithm>

namespace verbmill {

namespace {

bool SameChar(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

// Iterative glob match with one backtrack point: linear for the usual masks.
bool GlobMatch(QStringView name, QStringView mask)
{
    qsizetype n = 0;
    qsizetype m = 0;
    qsizetype starMask = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == u'?' || SameChar(mask[m], name[n]))) {
            ++m;
            ++n;
        } else if (starMask >= 0) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

} // namespace

bool MatchesMask(const QString &name, const QString &mask)
{
    if (GlobMatch(name, mask))
        return true;
    // A trailing ".*" also matches where the name ends, so "a.*" takes "a" and "x.y.*"
    // takes "x.y", whether or not the name holds another dot.
    if (mask.endsWith(QLatin1String(".*")))
        return GlobMatch(name, QStringView(mask).chopped(2));
    return false;
}

bool MaskMatchesEverything(const QString &mask)
{
    QStringView stars(mask);
    if (stars.endsWith(QLatin1String(".*")))
        stars.chop(2);
    if (stars.isEmpty())
        return false;
    for (QChar c : stars) {
        if (c != u'*')
            return false;
    }
    return true;
}

bool MatchesAnyMask(const QString &name, const QStringList &masks)
{
    return std::any_of(
        masks.begin(), masks.end(), [&](const QString &mask) { return MatchesMask(name, mask); });
}

} // namespace verbmill
