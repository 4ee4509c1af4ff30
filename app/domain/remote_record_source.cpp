/*
 * Carries a session's actions to another instance through RemoteClient and turns the messages of
 * its live connection into commitArrived(). follow() decides between the secure link and an
 * address carrying the code, and keeps the choice in m_sealed; receive() reads that flag to know
 * whether a text must be decrypted first. The client, credentials and config are held by reference
 * and must outlive this object.
 */
#include "domain/remote_record_source.h"

#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "store/wire_cipher.h"

#include <stdexcept>

namespace plenk {

RemoteRecordSource::RemoteRecordSource(QString baseAddress, RemoteClient &client, const RemoteCredentials &credentials,
                                       const AppConfig &config)
    : RecordSource(std::move(baseAddress)), m_client(client), m_credentials(credentials), m_config(config) {}

RemoteRecordSource::~RemoteRecordSource() = default;

QCoro::Task<Json> RemoteRecordSource::run(QString name, DbAction action, Json params) {
    co_return co_await m_client.actionAt(address(), std::move(name), action, std::move(params));
}

void RemoteRecordSource::follow(const LiveTiming &timing) {
    // At most one live connection per source; a new one carries the code stored now, or over the
    // secure link asks for a ticket at each attempt.
    m_sealed = m_client.usesLink(address());
    if (m_sealed) {
        // Captures the client pointer and its own copy of the address, not this object.
        LiveConnection::Opener opener = [client = &m_client, address = address()](bool fresh) {
            return client->liveTicket(address, fresh);
        };
        m_live = std::make_unique<LiveConnection>(std::move(opener), timing);
    } else {
        // The code is read once, here, so one stored later takes effect at the next follow().
        m_live = std::make_unique<LiveConnection>(LiveConnection::addressFor(address(), m_credentials.authCode()), timing);
    }
    connect(m_live.get(), &LiveConnection::opened, this, &RecordSource::opened);
    connect(m_live.get(), &LiveConnection::message, this, &RemoteRecordSource::receive);
    connect(m_live.get(), &LiveConnection::error, this, &RecordSource::lost);
    connect(m_live.get(), &LiveConnection::refused, this, &RecordSource::refused);
    // Started last, so that no signal of the connection comes before its receivers are attached.
    m_live->start();
}

void RemoteRecordSource::stopFollowing() { m_live.reset(); }

void RemoteRecordSource::receive(const QString &text) {
    CommitMessage commit;
    try {
        // A sealed channel's messages are the commits' JSON as it stands.
        const Json json = parseJson(m_sealed ? text.toStdString()
                                             : WireCipher(address(), m_config).decrypt(text).toStdString());
        // contains() must come before the indexing: operator[] on a const Json is undefined for a
        // missing key.
        for (const char *key : {"commitId", "lastCommitId", "nodeId", "name", "action"}) {
            if (!json.is_object() || !json.contains(key) || !json[key].is_string())
                throw std::invalid_argument(std::string("member ") + key + " is not a text");
        }
        // A record is at most kMaxRecordDepth deep; putMany's list adds one level.
        if (const auto params = json.find("params");
            params != json.end() && jsonDepth(*params, kMaxRecordDepth + 1) > kMaxRecordDepth + 1)
            throw std::invalid_argument("a record nests deeper than " + std::to_string(kMaxRecordDepth) + " levels");
        commit = CommitMessage::fromJson(json);
    } catch (const std::exception &e) {
        // Whatever throws above costs this one message: it is logged and the connection stays as
        // it is.
        qCWarning(lcRemote) << "live message dropped:" << e.what();
        return;
    }
    // Emitted outside the try, so an exception from a receiver is not taken for a bad message.
    emit commitArrived(commit);
}

} // namespace plenk
