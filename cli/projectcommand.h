#pragma once
// What the forms of `project` share: their usage lines (from the command table), the messages
// and the one file each takes. The datasheets are made by the drawing program, the other forms
// by vdy-cli.
#include "cli/commands.h"
#include "cli/options.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace cli::projectcommand {

inline void say(const QString& message) {
    std::fprintf(stderr, "vdy-cli: %s\n", message.toUtf8().constData());
}

inline int failWith(const QString& message) {
    say(message);
    return kFailed;
}

// The form of "project SUB" in vdy-cli's command table, which is the only source of them.
inline QByteArray usageOf(const char* sub) {
    const QByteArray prefix = QByteArray("project ") + sub + ' ';
    for (QByteArray form : cli::usageOf("project").split('\n')) {
        form = form.trimmed();
        if (form.startsWith("vdy-cli "))
            form.remove(0, qsizetype(std::strlen("vdy-cli ")));
        if (form.startsWith(prefix))
            return form;
    }
    return cli::usageOf("project");
}

// What every sub-command takes: the one file it works on and the options it cannot do
// without. A call without them prints why and the usage, and gives nothing.
inline std::optional<QString> fileAndRequired(const cli::CommandLine& line,
                                              std::initializer_list<const char*> required) {
    if (line.positional().size() > 1) {
        line.usageError(QStringLiteral("one file is taken"));
        return std::nullopt;
    }
    bool complete = line.positional().size() == 1;
    for (const char* option : required)
        complete = complete && !line.value(QString::fromLatin1(option)).isEmpty();
    if (!complete) {
        line.usageError(QStringLiteral("missing arguments"));
        return std::nullopt;
    }
    return line.positional().front();
}

} // namespace cli::projectcommand
