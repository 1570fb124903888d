// The value every fallible step hands back: ok, or the failure's own user-facing description.
#pragma once

#include <QString>

namespace orvessa {

struct Outcome {
    bool ok = true;
    QString message;

    static Outcome success(QString message = {}) { return {true, std::move(message)}; }
    static Outcome failure(QString message) { return {false, std::move(message)}; }
};

} // namespace orvessa
