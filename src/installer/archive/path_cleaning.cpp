#include "installer/archive/path_cleaning.h"

#include <QStringList>

namespace orvessa {

namespace {

bool is_separator(QChar c) {
    return c == u'/' || c == u'\\';
}

// The length of a drive prefix ("C:") or a network prefix (two separators, a server name and a
// share name) at the start of `name`; 0 when there is none.
qsizetype prefix_length(const QString& name) {
    if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
        qsizetype i = 2;
        for (int part = 0; part < 2; ++part) {
            while (i < name.size() && !is_separator(name[i]))
                ++i;
            if (part == 0 && i < name.size())
                ++i; // the separator between server and share
        }
        return i;
    }
    if (name.size() >= 2 && name[1] == u':')
        return 2;
    return 0;
}

QString clean_component(QString component) {
    for (QChar& c : component) {
        switch (c.unicode()) {
        case u':':
        case u'<':
        case u'>':
        case u'|':
        case u'"':
        case u'?':
        case u'*':
            c = u'_';
            break;
        default:
            break;
        }
    }
    qsizetype end = component.size();
    while (end > 0 && (component[end - 1] == u'.' || component[end - 1] == u' '))
        --end;
    component.truncate(end);
    return component;
}

} // namespace

QString clean_member_path(const QString& name) {
    QStringList kept;
    qsizetype start = prefix_length(name);
    while (start <= name.size()) {
        qsizetype end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        const QString component = name.mid(start, end - start);
        if (!component.isEmpty() && component != u"." && component != u"..") {
            QString cleaned = clean_component(component);
            if (!cleaned.isEmpty())
                kept.append(std::move(cleaned));
        }
        start = end + 1;
    }
    return kept.join(u'/');
}

bool names_reserved_device(const QString& path) {
    static const QStringList plain{QStringLiteral("CON"),    QStringLiteral("PRN"),
                                   QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                   QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    for (const QString& component : path.split(u'/', Qt::SkipEmptyParts)) {
        // Windows ignores an extension and the blanks before it: "nul .txt" is the device too.
        QString base = component.section(u'.', 0, 0);
        while (base.endsWith(u' '))
            base.chop(1);
        base = base.toUpper();
        if (plain.contains(base))
            return true;
        if (base.size() == 4 && (base.startsWith(u"COM") || base.startsWith(u"LPT"))) {
            const QChar digit = base[3];
            // The superscript digits one to three are devices too.
            if ((digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
                digit == u'\u00B3')
                return true;
        }
    }
    return false;
}

} // namespace orvessa
