// The texts that make a desktop shortcut: the PowerShell command of a Windows link and the
// contents of a desktop entry. Pure functions of the paths they carry.
#pragma once

#include <QString>
#include <QStringList>

namespace orvessa {

// `text` as a PowerShell single-quoted literal: nothing in it is expanded, and each of the five
// characters PowerShell takes for a single quote (U+0027, U+2018, U+2019, U+201A, U+201B) is doubled.
QString powershell_literal(const QString& text);

// One line of PowerShell that saves a WScript.Shell shortcut at `shortcut_path` with the given
// target, working directory and icon; every path enters only through powershell_literal.
QString shortcut_command(const QString& shortcut_path, const QString& target, const QString& working_dir,
                         const QString& icon_location);

// The argument vector of "powershell" that runs `command`.
QStringList shortcut_arguments(const QString& command);

// A desktop-entry value of type string: backslash, line feed, tab and carriage return escaped, and
// blanks at either end written "\s" so that no reader trims them.
QString desktop_entry_escape(const QString& value);

// One argument of an Exec key, before desktop_entry_escape: double-quoted with '"', '`', '$' and
// '\' backslash-escaped, and '%' written "%%" so that it is not read as a field code.
QString desktop_entry_exec_argument(const QString& argument);

// The whole desktop entry that starts `target` in `working_dir` with `icon`.
QString desktop_entry_text(const QString& target, const QString& working_dir, const QString& icon);

} // namespace orvessa
