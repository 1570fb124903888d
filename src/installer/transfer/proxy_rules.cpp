/*
 * Picks the proxy for one https request, from the environment first and the system settings
 * second. choose_proxy stops at an environment proxy; otherwise it takes the https entry out of
 * the stored server list and drops it when the bypass list covers the host. Both lists are cut up
 * by split_list, and bypass entries are tested with a small hand-written wildcard matcher. Nothing
 * is kept between calls.
 */
#include "installer/transfer/proxy_rules.h"

#include <QStringList>

// No QRegularExpression here: these rules run on the request threads, and a regular expression
// matched on a thread leaves a thread_local (PCRE's JIT stack) whose destructor, with MinGW's
// emulated TLS, reads storage already freed at the thread's end.
namespace orvessa {

// Entries separated by semicolons and blanks, empty ones dropped.
static QStringList split_list(const QString& list) {
    QStringList entries;
    QString entry;
    for (const QChar c : list) {
        if (c == u';' || c.isSpace()) {
            if (!entry.isEmpty())
                entries.append(entry);
            entry.clear();
        } else {
            entry.append(c);
        }
    }
    // The last entry has no separator after it, so it is still pending here.
    if (!entry.isEmpty())
        entries.append(entry);
    return entries;
}

static bool is_ascii_digits(QStringView text, qsizetype most) {
    if (text.isEmpty() || text.size() > most)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

static QString first_set(const EnvironmentLookup& env, const char* lower, const char* upper) {
    QString value = env(lower);
    // A variable set to an empty string counts as unset, so the upper-case name is still tried.
    if (value.isEmpty())
        value = env(upper);
    return value;
}

ProxyChoice choose_proxy(const EnvironmentLookup& env, const std::optional<SystemProxySettings>& system,
                         const QString& host, int port) {
    ProxyChoice choice;
    choice.proxy = first_set(env, "https_proxy", "HTTPS_PROXY");
    // The environment wins outright: the system settings and their bypass list are not consulted,
    // even when enabled.
    if (!choice.proxy.isEmpty()) {
        choice.no_proxy = first_set(env, "no_proxy", "NO_PROXY");
        return choice;
    }
    if (system && system->enabled) {
        const QString proxy = https_proxy_from_server_list(system->server);
        if (!proxy.isEmpty() && !bypasses_proxy(host, port, system->bypass))
            choice.proxy = proxy;
    }
    return choice;
}

QString https_proxy_from_server_list(const QString& server) {
    QString chosen;
    const QStringList entries = split_list(server);
    bool per_protocol = false;
    for (const QString& entry : entries) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals < 0) {
            if (chosen.isEmpty() && !per_protocol)
                chosen = entry;
            continue;
        }
        if (!per_protocol)
            chosen.clear();
        per_protocol = true;
        if (entry.left(equals).trimmed().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0) {
            chosen = entry.mid(equals + 1).trimmed();
            break;
        }
    }
    if (chosen.isEmpty())
        return {};
    // The scheme tells how to reach the proxy itself, not the destination; an entry that already
    // has one keeps it.
    if (!chosen.contains(QStringLiteral("://")))
        chosen.prepend(QStringLiteral("http://"));
    return chosen;
}

static bool is_loopback(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    if (bare == QStringLiteral("::1"))
        return true;
    // 127.x.y.z, each part one to three digits.
    const QStringList parts = bare.split(u'.');
    if (parts.size() != 4 || parts.first() != QStringLiteral("127"))
        return false;
    for (const QString& part : parts) {
        if (!is_ascii_digits(part, 3))
            return false;
    }
    return true;
}

// The whole of `text` against `pattern`, case-insensitively: '*' any run of characters, '?' any
// one character, everything else itself.
static bool wildcard_match(const QString& pattern, const QString& text) {
    // Each '*' first matches nothing. On a mismatch the last '*' takes one more character and
    // matching resumes after it. For "*ab" against "aab", 'a' fits, 'b' fails on the second 'a',
    // the star takes the first 'a', and "ab" then fits the rest.
    qsizetype p = 0, t = 0;
    qsizetype star = -1, star_text = 0; // the last '*' seen and where its run now ends
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || pattern[p].toCaseFolded() == text[t].toCaseFolded())) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // With the text used up, only stars may remain, since they can match nothing: "10.*" accepts
    // "10.".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool bypasses_proxy(const QString& host, int port, const QString& bypass_list) {
    const QStringList entries = split_list(bypass_list);
    // The whole list is scanned before loopback is decided, because "<-loopback>" may stand
    // anywhere in it. It only removes the automatic bypass: "localhost" still matches a "<local>"
    // entry below.
    bool loopback_bypassed = true;
    for (const QString& entry : entries) {
        if (entry.compare(QStringLiteral("<-loopback>"), Qt::CaseInsensitive) == 0)
            loopback_bypassed = false;
    }
    if (loopback_bypassed && is_loopback(host))
        return true;
    for (QString entry : entries) {
        if (entry.compare(QStringLiteral("<local>"), Qt::CaseInsensitive) == 0) {
            // The colon test keeps IPv6 addresses such as "fe80::1" from passing as local names,
            // as they have no dot either.
            if (!host.contains(u'.') && !host.contains(u':'))
                return true;
            continue;
        }
        // Other tokens in angle brackets, "<-loopback>" among them, are not host patterns.
        if (entry.startsWith(u'<'))
            continue;
        if (const qsizetype scheme_end = entry.indexOf(QStringLiteral("://")); scheme_end >= 0) {
            if (entry.left(scheme_end).compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
                continue;
            entry = entry.mid(scheme_end + 3);
        }
        // A trailing ":digits" names a port (brackets keep an IPv6 address whole).
        if (const qsizetype colon = entry.indexOf(u':');
            colon > 0 && entry.count(u':') == 1 && is_ascii_digits(QStringView(entry).mid(colon + 1), 9)) {
            // The limit of nine digits keeps toInt within range.
            if (entry.mid(colon + 1).toInt() != port)
                continue;
            entry = entry.left(colon);
        }
        if (wildcard_match(entry, host))
            return true;
    }
    return false;
}

} // namespace orvessa
