#pragma once

#include <QString>

namespace plenk {

// Values fixed per installation, read from one place: the file "config.ini" in the data
// directory (section [plenk]) overrides the documented defaults. No call site hard-wires them.
class AppConfig {
public:
    AppConfig() = default;
    // Reads dataDirectory/config.ini when it exists.
    explicit AppConfig(const QString &dataDirectory);

    // Shown under "备案号" in the About section; empty by default.
    [[nodiscard]] const QString &filingNumber() const { return m_filingNumber; }

private:
    QString m_filingNumber;
};

} // namespace plenk
