// How tests read a Status in their assertions: a success has no kind and no message.
#pragma once

#include "base/result.h"

#include <QString>

namespace orvessa {

// The failure's kind as a number, -1 for a success.
inline int kind_of(const Status& status) {
    return status.ok() ? -1 : int(status.failure().kind);
}

// The failure's message, empty for a success.
inline QString message_of(const Status& status) {
    return status.ok() ? QString() : status.failure().message;
}

} // namespace orvessa
