#pragma once

#include "domain/record_source.h"

#include <memory>

namespace plenk {

class AppConfig;
class RemoteClient;
class RemoteCredentials;

// The records of the instance at an http base address: its API routes through RemoteClient,
// its commits through one LiveConnection to its /ws. Live messages that do not decipher or parse
// are dropped.
class RemoteRecordSource final : public RecordSource {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RemoteRecordSource)

public:
    RemoteRecordSource(QString baseAddress, RemoteClient &client, const RemoteCredentials &credentials,
                       const AppConfig &config);
    ~RemoteRecordSource() override;

    QCoro::Task<Json> run(QString name, DbAction action, Json params) override;
    void follow(const LiveTiming &timing) override;
    void stopFollowing() override;
    [[nodiscard]] bool reopens() const override { return true; }

private:
    void receive(const QString &text);

    RemoteClient &m_client;
    const RemoteCredentials &m_credentials;
    const AppConfig &m_config;
    std::unique_ptr<LiveConnection> m_live;
    bool m_sealed = false;
};

} // namespace plenk
