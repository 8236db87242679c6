#pragma once
// The one exception family of the program. Every failure a user may read carries its
// message here, already in the words to show; boundaries (a window's handler, main(),
// a vdy-cli command) catch vdy::Error once and show message().
#include <QString>
#include <stdexcept>
#include <string>

namespace vdy {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    explicit Error(const std::string& message)
        : std::runtime_error(message), m_message(QString::fromStdString(message)) {}
    explicit Error(const char* message) : Error(std::string(message)) {}

    // The text to show, as given (Russian for what users meet, English for file readers
    // whose messages the command line prints).
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The text to show for any exception that reaches a boundary: our own message as given,
// anything else (std::bad_alloc, a library's exception) by its what().
inline QString messageOf(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}

// A text echoed in a message (a name, a value typed), cut to a length a reader takes in at a
// glance: a 100 KB argument must not fill the screen.
inline QString shortForMessage(const QString& text, qsizetype maxLength = 60) {
    if (text.size() <= maxLength)
        return text;
    return text.left(maxLength) + QStringLiteral("…");
}

} // namespace vdy
