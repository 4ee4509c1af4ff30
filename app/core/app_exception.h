#pragma once

#include <QString>

#include <exception>
#include <string>

namespace plenk {

// Error of the data path. "AuthError" means a remote instance refused this process's
// authorisation code; it is the only type that crosses from a remote instance to the caller.
class AppException : public std::exception {
public:
    AppException(QString type, QString message)
        : m_type(std::move(type)), m_message(std::move(message)),
          m_text(toString().toStdString()) {}

    [[nodiscard]] const QString &type() const { return m_type; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] QString toString() const {
        return QStringLiteral("AppException: Type:") + m_type + QStringLiteral(", Message:") + m_message;
    }
    [[nodiscard]] bool isAuthError() const { return m_type == QLatin1String("AuthError"); }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_type;
    QString m_message;
    std::string m_text;
};

// A start step that cannot go on (no data directory, malformed asset list or locale file).
class StartError : public std::exception {
public:
    explicit StartError(QString message) : m_message(std::move(message)), m_text(m_message.toStdString()) {}
    [[nodiscard]] const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_message;
    std::string m_text;
};

} // namespace plenk
