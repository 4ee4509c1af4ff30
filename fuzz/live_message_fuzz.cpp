// A message on the live channel of another instance, as this instance receives it: a text frame
// on a real WebSocket, through LiveConnection and RemoteRecordSource (decryption under the base
// address, the checks of a commit) into a DataHub that applies it to its lists.
//
// Input: messages separated by NUL bytes, each plain JSON that is sent sealed under the base
// address as a peer seals it, or, after a first byte 0x01, the text that is sent as it stands.
// One hub receives them all, so that later messages meet the records of earlier ones.
//
// A commit read from a text reads back from its own JSON. Exactly the messages that decrypt to
// an object with the five text members and records no deeper than kMaxRecordDepth arrive,
// unchanged; everything else is dropped. Whatever
// arrives, the hub's lists stay consistent with their id index, and no message makes the hub
// ask for a login.
#include "core/app_config.h"
#include "core/guarded_zone.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/data_hub.h"
#include "domain/remote_record_source.h"
#include "fuzz_support.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "store/wire_cipher.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace plenk;
using namespace std::chrono_literals;

namespace {

// The hub's side of its source: nothing stored, every action answered at once.
class EmptySource final : public RecordSource {
public:
    EmptySource()
        : RecordSource(QStringLiteral("http://127.0.0.1:9")) {}
    QCoro::Task<Json> run(QString, DbAction action, Json) override {
        co_return action == DbAction::Load ? Json::array() : Json();
    }
    void follow(const LiveTiming &) override {}
    void stopFollowing() override {}
    [[nodiscard]] bool reopens() const override { return true; }
};

// JSON as the app reads it from outside; nothing for text that does not parse.
std::optional<Json> jsonOf(const QString &text) {
    try {
        return parseJson(text.toStdString());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The commit a plain text must give, by the protocol: an object with the five text members.
std::optional<CommitMessage> commitOf(const QString &plain) {
    const std::optional<Json> parsed = jsonOf(plain);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json &json = *parsed;
    for (const char *key : {"commitId", "lastCommitId", "nodeId", "name", "action"})
        if (!json.contains(key) || !json[key].is_string()) return std::nullopt;
    // A record nests kMaxRecordDepth levels at most (putMany's list adds one).
    if (json.contains("params") && jsonDepth(json["params"]) > kMaxRecordDepth + 1) return std::nullopt;
    return CommitMessage::fromJson(json);
}

void checkCommitJson(const QString &plain) {
    const std::optional<Json> json = jsonOf(plain);
    if (!json) return;
    CommitMessage commit;
    try {
        commit = CommitMessage::fromJson(*json);
    } catch (const std::exception &) {
        return; // not an object, or a member of the wrong type
    }
    const std::string text = commit.toJson().dump();
    fuzz::require(CommitMessage::fromJson(Json::parse(text)) == commit,
                  "a commit reads back from its own JSON");
}

template <typename Record, typename Find>
void checkIndex(const std::vector<std::shared_ptr<Record>> &records, const Find &find) {
    QHash<QString, std::shared_ptr<Record>> first;
    for (const auto &record : records)
        if (!first.contains(record->id)) first.insert(record->id, record);
    for (const auto &record : records)
        fuzz::require(find(record->id) == first.value(record->id),
                      "the id index finds the first record of its id");
}

// This instance following another one: a WebSocket server stands in for the other instance's
// live channel, a RemoteRecordSource follows it.
class Channel {
public:
    Channel() {
        ProcessContext::fix(m_folder.path());
        ServiceRegistry &registry = ServiceRegistry::instance();
        if (!registry.find<RecordRepository<Task>>()) {
            registry.add(
                std::make_unique<RecordRepository<Category>>(QString::fromLatin1(Category::storeType)));
            registry.add(std::make_unique<RecordRepository<Task>>(QString::fromLatin1(Task::storeType)));
            registry.add(
                std::make_unique<RecordRepository<Setting>>(QString::fromLatin1(Setting::storeType)));
        }
        fuzz::require(m_server.listen(QHostAddress::LocalHost), "the stand-in server listens");
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
        m_cipher.emplace(address, m_config);
        m_source = std::make_unique<RemoteRecordSource>(address, m_client, m_credentials, m_config);
        QObject::connect(m_source.get(), &RecordSource::commitArrived, &m_loop,
                         [this](const CommitMessage &commit) { arrived(commit); });
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_loop, [this] {
            m_peer.reset(m_server.nextPendingConnection());
            m_loop.quit();
        });
        QObject::connect(&GuardedZone::instance(), &GuardedZone::authErrorRaised, &m_loop,
                         [this] { m_loginAsked = true; });
        // Long silences: the client never gives up on the stand-in while the fuzzer works.
        m_source->follow(LiveTiming{3600 * 1000, 3600 * 1000, 100});
        fuzz::runUntil([this] { return m_peer != nullptr; }, m_loop, 10s,
                       "the client connects to the live channel");
    }

    // Sends the text, then a marker commit, and waits for the marker: by then the text has been
    // received and applied. Answers the commits that arrived before the marker.
    QList<CommitMessage> deliver(const QString &text) {
        m_arrived.clear();
        m_marker = QStringLiteral("~marker-%1").arg(++m_sent);
        m_markerSeen = false;
        m_peer->sendTextMessage(text);
        const Json marker{{"commitId", m_marker.toStdString()},
                          {"lastCommitId", ""},
                          {"nodeId", ""},
                          {"name", ""},
                          {"action", ""}};
        m_peer->sendTextMessage(seal(QString::fromStdString(marker.dump())));
        fuzz::runUntil([this] { return m_markerSeen; }, m_loop, 10s, "the live channel delivers in order");
        return m_arrived;
    }

    [[nodiscard]] QString seal(const QString &plain) const { return m_cipher->encrypt(plain); }
    [[nodiscard]] std::optional<QString> open(const QString &text) const {
        try {
            return m_cipher->decrypt(text);
        } catch (const CipherError &) {
            return std::nullopt;
        }
    }
    // The hub that the next commits go to.
    void setHub(EmptySource *hubSource) { m_hubSource = hubSource; }
    [[nodiscard]] bool loginAsked() const { return m_loginAsked; }

private:
    void arrived(const CommitMessage &commit) {
        if (commit.commitId == m_marker) {
            m_markerSeen = true;
            m_loop.quit();
            return;
        }
        m_arrived.append(commit);
        if (m_hubSource) emit m_hubSource->commitArrived(commit);
    }

    QTemporaryDir m_folder;
    QEventLoop m_loop;
    AppConfig m_config;
    PreferenceStore m_preferences{m_folder.filePath(QStringLiteral("preferences.ini"))};
    // The client reads the credentials as a service (whether an address speaks the link).
    RemoteCredentials &m_credentials = ServiceRegistry::instance().find<RemoteCredentials>()
                                           ? *ServiceRegistry::instance().find<RemoteCredentials>()
                                           : ServiceRegistry::instance().add(std::make_unique<RemoteCredentials>(
                                                 m_preferences, m_folder.path()));
    RemoteClient m_client{m_config};
    QWebSocketServer m_server{QStringLiteral("stand-in"), QWebSocketServer::NonSecureMode};
    std::unique_ptr<QWebSocket> m_peer;
    std::optional<WireCipher> m_cipher;
    std::unique_ptr<RemoteRecordSource> m_source;
    EmptySource *m_hubSource = nullptr;
    QList<CommitMessage> m_arrived;
    QString m_marker;
    bool m_markerSeen = false;
    int m_sent = 0;
    bool m_loginAsked = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Channel &channel = fuzz::persistent<Channel>();
    auto source = std::make_shared<EmptySource>();
    DataHub hub(source, 0ms);
    channel.setHub(source.get());

    for (const QByteArray &message : fuzz::bytesOf(data, size).toByteArray().split('\0')) {
        const bool asItStands = message.startsWith('\x01');
        const QString body = QString::fromUtf8(asItStands ? message.sliced(1) : message);
        const QString text = asItStands ? body : channel.seal(body);
        const std::optional<QString> plain = asItStands ? channel.open(text) : body;
        if (plain) checkCommitJson(*plain);

        const QList<CommitMessage> arrived = channel.deliver(text);
        const std::optional<CommitMessage> expected = plain ? commitOf(*plain) : std::nullopt;
        fuzz::require(arrived.size() == (expected ? 1 : 0), "exactly the well-formed messages arrive");
        if (expected) fuzz::require(arrived.first() == *expected, "a message arrives as it was sent");

        checkIndex(hub.tasks(), [&hub](const QString &id) { return hub.findTask(id); });
        checkIndex(hub.categories(), [&hub](const QString &id) { return hub.findCategory(id); });
    }
    channel.setHub(nullptr);
    QCoreApplication::processEvents();
    fuzz::require(!channel.loginAsked(), "no live message asks for a login");
    return 0;
}
