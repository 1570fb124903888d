#include "host/shortcut_text.h"

namespace orvessa {

static bool is_powershell_single_quote(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\'' || u == u'\u2018' || u == u'\u2019' || u == u'\u201A' || u == u'\u201B';
}

QString powershell_literal(const QString& text) {
    QString literal;
    literal.reserve(text.size() + 8);
    literal += u'\'';
    for (const QChar c : text) {
        literal += c;
        if (is_powershell_single_quote(c))
            literal += c;
    }
    literal += u'\'';
    return literal;
}

QString shortcut_command(const QString& shortcut_path, const QString& target, const QString& working_dir,
                         const QString& icon_location) {
    // Plain concatenation: no placeholder substitution that a path could take part in.
    return QStringLiteral("$s=(New-Object -ComObject WScript.Shell).CreateShortcut(") +
           powershell_literal(shortcut_path) + QStringLiteral(");$s.TargetPath=") +
           powershell_literal(target) + QStringLiteral(";$s.WorkingDirectory=") +
           powershell_literal(working_dir) + QStringLiteral(";$s.IconLocation=") +
           powershell_literal(icon_location) + QStringLiteral(";$s.Save()");
}

QStringList shortcut_arguments(const QString& command) {
    // How the vector reaches powershell.exe unchanged: CreateProcess gets one command line, which
    // QProcess builds by the rules the C runtime (and so powershell.exe) uses to split it again:
    // an argument with a blank or tab is wrapped in double quotes, a '"' inside becomes '\"' with
    // the backslashes before it doubled, and backslashes elsewhere stay as they are. The command
    // holds no '"' of its own and a Windows path cannot hold one; it never ends in a backslash. No
    // shell sees the line, so "%", "^", "&", "(", "$" and "`" are plain characters until PowerShell
    // reads the command, where the paths sit inside single-quoted literals.
    return {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
            QStringLiteral("-Command"), command};
}

QString desktop_entry_escape(const QString& value) {
    QString escaped;
    escaped.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u' ' && (i == 0 || i == value.size() - 1))
            escaped += QStringLiteral("\\s");
        else
            escaped += c;
    }
    return escaped;
}

QString desktop_entry_exec_argument(const QString& argument) {
    QString quoted;
    quoted.reserve(argument.size() + 8);
    quoted += u'"';
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

QString desktop_entry_text(const QString& target, const QString& working_dir, const QString& icon) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Orvessa\n"
                          "Exec=") +
           desktop_entry_escape(desktop_entry_exec_argument(target)) + QStringLiteral("\nPath=") +
           desktop_entry_escape(working_dir) + QStringLiteral("\nIcon=") + desktop_entry_escape(icon) +
           QStringLiteral("\nTerminal=false\n");
}

} // namespace orvessa
