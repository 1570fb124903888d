/*
 * Chooses the proxy for one host and port, with the environment taking precedence over the system
 * settings. The system's server list is first reduced to a single proxy address, and its bypass
 * list is then tested against the host, so a bypassed host ends up with an empty choice. All
 * helpers work only on their arguments, and an empty proxy string stands for no proxy throughout.
 */
#include "installer/proxy_rules.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvessa {

// A variable that is set but empty counts as unset, so the upper-case spelling is still tried.
static QString first_set(const EnvironmentLookup& env, const char* lower, const char* upper) {
    QString value = env(lower);
    if (value.isEmpty())
        value = env(upper);
    return value;
}

ProxyChoice choose_proxy(const EnvironmentLookup& env, const std::optional<SystemProxySettings>& system,
                         const QString& host, int port) {
    ProxyChoice choice;
    choice.proxy = first_set(env, "https_proxy", "HTTPS_PROXY");
    if (!choice.proxy.isEmpty()) {
        // The exclusion list is handed back unevaluated here, whereas the system's bypass list is
        // applied below before returning.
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
    const QStringList entries =
        server.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
    bool per_protocol = false;
    for (const QString& entry : entries) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals < 0) {
            if (chosen.isEmpty() && !per_protocol)
                chosen = entry;
            continue;
        }
        // The first keyed entry discards a bare address seen earlier, and later bare ones are
        // ignored: "p:1;http=q:2" gives an empty result.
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
    static const QRegularExpression ipv4_loopback(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return bare == QStringLiteral("::1") || ipv4_loopback.match(bare).hasMatch();
}

static bool wildcard_match(const QString& pattern, const QString& text) {
    const QRegularExpression re(
        QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(
            pattern, QRegularExpression::UnanchoredWildcardConversion)),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

bool bypasses_proxy(const QString& host, int port, const QString& bypass_list) {
    const QStringList entries =
        bypass_list.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
    // The whole list is scanned first because "<-loopback>" may stand after entries that would
    // otherwise decide the answer.
    bool loopback_bypassed = true;
    for (const QString& entry : entries) {
        if (entry.compare(QStringLiteral("<-loopback>"), Qt::CaseInsensitive) == 0)
            loopback_bypassed = false;
    }
    if (loopback_bypassed && is_loopback(host))
        return true;
    for (QString entry : entries) {
        if (entry.compare(QStringLiteral("<local>"), Qt::CaseInsensitive) == 0) {
            // The colon test keeps IPv6 literals, which have no dots, from passing as local names.
            if (!host.contains(u'.') && !host.contains(u':'))
                return true;
            continue;
        }
        if (entry.startsWith(u'<'))
            continue;
        if (const qsizetype scheme_end = entry.indexOf(QStringLiteral("://")); scheme_end >= 0) {
            if (entry.left(scheme_end).compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
                continue;
            entry = entry.mid(scheme_end + 3);
        }
        // A trailing ":digits" names a port (brackets keep an IPv6 address whole).
        const QRegularExpressionMatch with_port =
            QRegularExpression(QStringLiteral("^(.*[^:]):(\\d+)$")).match(entry);
        // Only an entry with a single colon is split, so "fe80::1:2" stays an address.
        // "example.com:8443" is skipped for port 443.
        if (with_port.hasMatch() && !entry.endsWith(u']') && entry.count(u':') == 1) {
            if (with_port.captured(2).toInt() != port)
                continue;
            entry = with_port.captured(1);
        }
        if (wildcard_match(entry, host))
            return true;
    }
    return false;
}

} // namespace orvessa
