// The redirect rules of one request: which statuses redirect, which locations are followed.
#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace orvessa {

bool is_redirect_status(int status);

// Follows one request's redirects: only https locations, at most 10 different locations and at most
// 4 visits to one (the requested location counts as visited once).
class RedirectTracker {
public:
    static constexpr int MAX_LOCATIONS = 10;
    static constexpr int MAX_VISITS = 4;

    explicit RedirectTracker(const QString& first_url);
    // The location to request next (resolved against the current one), or the refusal.
    Result<QString> follow(const QByteArray& location_header);

private:
    QString current_url;
    QList<QPair<QString, int>> visits; // location, times requested
};

} // namespace orvessa
