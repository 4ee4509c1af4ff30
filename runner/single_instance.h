#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace plenk::runner {

// One running window per user and data directory. The first instance claims it and listens;
// a later one asks the first to come forward and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    explicit SingleInstance(const QString &dataDirectory, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one instance. Otherwise the running instance has been
    // asked to show its window.
    [[nodiscard]] bool claim();

    // The main window's title: the display name, the same in every language.
    [[nodiscard]] static QString windowTitle();

    // The key shared by every start for this user and data directory.
    [[nodiscard]] static QString keyFor(const QString &dataDirectory);

signals:
    // Another start asked this instance's window to show itself.
    void showRequested();

private:
    struct Private;
    std::unique_ptr<Private> d;
    QString m_dataDirectory;
};

} // namespace plenk::runner
