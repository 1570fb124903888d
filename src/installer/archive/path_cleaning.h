// The rule that turns a member's name into a path inside the extraction directory.
#pragma once

#include <QString>

namespace orvessa {

// The member's name made relative and clean, components joined by "/": slash and backslash both
// separate; a drive prefix ("C:") or a network prefix ("//server/share") and any leading
// separators are removed; empty, "." and ".." components are dropped; each of : < > | " ? * becomes
// "_"; trailing dots and blanks are removed from each component, and a component left empty is
// dropped. The result never leaves the directory it is joined to; it may be empty.
QString clean_member_path(const QString& name);

// True when a component of the cleaned `path` is a name Windows reserves for a device ("CON",
// "NUL", "AUX", "PRN", "COM1"-"COM9", "LPT1"-"LPT9", ...), with or without an extension, in any
// case. Such a file cannot be created there: opening it opens the device.
bool names_reserved_device(const QString& path);

} // namespace orvessa
