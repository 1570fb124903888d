// Which proxy a request uses: the environment's https_proxy / no_proxy, else (Windows) the user's
// manual proxy from Internet Settings with its bypass list. Never a configuration script.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace orvessa {

// The manual proxy of the user's Internet Settings, as stored (Windows only; elsewhere absent).
struct SystemProxySettings {
    bool enabled = false; // ProxyEnable
    QString server;       // ProxyServer: "host:port" or "http=host:port;https=host:port;..."
    QString bypass;       // ProxyOverride: "<local>;*.example.com;10.*"
};
std::optional<SystemProxySettings> read_system_proxy_settings();

// How one request goes out. `proxy` empty: directly. `no_proxy` is handed to the HTTP client, which
// matches it against the host itself.
struct ProxyChoice {
    QString proxy;
    QString no_proxy;
};

using EnvironmentLookup = std::function<QString(const char* name)>;

// https_proxy (then HTTPS_PROXY) with no_proxy (then NO_PROXY); when neither proxy variable is set,
// the system settings apply, with their bypass list matched here.
ProxyChoice choose_proxy(const EnvironmentLookup& env, const std::optional<SystemProxySettings>& system,
                         const QString& host, int port);

// The proxy for https out of a ProxyServer value ("" when https goes directly), as a proxy URL.
QString https_proxy_from_server_list(const QString& server);

// Whether `host` (with `port`) matches the ProxyOverride list: entries separated by ";" (or blanks),
// "*" wildcards, an optional "scheme://" and ":port", "<local>" for names without a dot. Loopback
// is always bypassed unless the list holds "<-loopback>".
bool bypasses_proxy(const QString& host, int port, const QString& bypass_list);

} // namespace orvessa
