/*
 * Decides whether a redirect may be followed, and to where. RedirectTracker keeps the current
 * location and a visit count for each one seen; follow resolves the header, checks it, counts the
 * visit and only then moves on, so a refusal leaves both unchanged.
 */
#include "installer/transfer/redirects.h"

#include <QUrl>

#include <algorithm>

namespace orvessa {

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectTracker::RedirectTracker(const QString& first_url) : current_url(first_url) {
    visits.append({first_url, 1});
}

Result<QString> RedirectTracker::follow(const QByteArray& location_header) {
    if (location_header.isEmpty()) {
        return Failure::other(QStringLiteral("redirección sin ubicación"));
    }
    // A relative header such as "/b" takes the current scheme and host. The checks come after
    // resolving, so they judge the location that would really be requested.
    const QUrl target = QUrl(current_url).resolved(QUrl(QString::fromUtf8(location_header)));
    if (!target.isValid() || target.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 ||
        target.host().isEmpty()) {
        return Failure::other(QStringLiteral("redirección rechazada (solo se siguen ubicaciones https): %1")
                                  .arg(QString::fromUtf8(location_header)));
    }
    const QString url = target.toString(QUrl::FullyEncoded);
    auto it = std::find_if(visits.begin(), visits.end(), [&url](const auto& v) { return v.first == url; });
    if (it == visits.end()) {
        // The requested location is the first entry; every other entry is a redirect target.
        if (visits.size() - 1 >= MAX_LOCATIONS) {
            return Failure::other(
                QStringLiteral("demasiadas redirecciones (más de %1 ubicaciones)").arg(MAX_LOCATIONS));
        }
        visits.append({url, 1});
    } else {
        // A target starts at 1 when first followed, so three more visits pass and the fifth is
        // refused.
        if (it->second >= MAX_VISITS) {
            return Failure::other(QStringLiteral("bucle de redirecciones: %1").arg(url));
        }
        ++it->second;
    }
    current_url = url;
    return url;
}

} // namespace orvessa
