#include "installer/transfer/proxy_rules.h"

#include <QSettings>

namespace orvessa {

// The per-user manual proxy (the "Use a proxy server" switch of the Internet options). Automatic
// configuration (AutoConfigURL, auto-detection) is deliberately not read.
std::optional<SystemProxySettings> read_system_proxy_settings() {
    QSettings settings(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
        QSettings::NativeFormat);
    SystemProxySettings proxy;
    proxy.enabled = settings.value(QStringLiteral("ProxyEnable"), 0).toInt() != 0;
    proxy.server = settings.value(QStringLiteral("ProxyServer")).toString().trimmed();
    proxy.bypass = settings.value(QStringLiteral("ProxyOverride")).toString();
    if (!proxy.enabled || proxy.server.isEmpty())
        return std::nullopt;
    return proxy;
}

} // namespace orvessa
