#include "installer/transfer/proxy_rules.h"

namespace orvessa {

// Outside Windows the environment is the only proxy configuration.
std::optional<SystemProxySettings> read_system_proxy_settings() {
    return std::nullopt;
}

} // namespace orvessa
