// Failures as values, shared by every subsystem: what kind of thing went wrong and the failure's
// own description, made where it happened; and the result-or-failure every fallible step returns.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace orvessa {

enum class FailureKind {
    other,       // anything not named below
    bad_archive, // the package is not a ZIP archive, or a member is damaged (local header, CRC-32)
    target,      // the package proved sound, but writing the runtime failed (disk full, denied, in use)
    cancelled,   // the user cancelled
};

struct Failure {
    FailureKind kind = FailureKind::other;
    QString message; // user-facing, in the failure's own words

    static Failure other(QString message) { return {FailureKind::other, std::move(message)}; }
};

// A value of T, or the failure that stands in its place.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state); }
    const T& value() const { return std::get<0>(state); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Failure& failure() const { return std::get<1>(state); }

private:
    std::variant<T, Failure> state;
};

// Success with nothing to hand back, or the failure.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : stored(std::move(failure)) {}

    bool ok() const { return !stored; }
    explicit operator bool() const { return ok(); }
    const Failure& failure() const { return *stored; }

private:
    std::optional<Failure> stored;
};

using Status = Result<void>;

} // namespace orvessa
