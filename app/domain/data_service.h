#pragma once

#include "protocol/commit_message.h"
#include "protocol/db_action.h"
#include "protocol/json.h"
#include "protocol/result_envelope.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "store/record_store.h"

#include <functional>
#include <optional>

#include <memory>

namespace plenk {

class AppConfig;
class StoreWorker;
template <typename R> class StoreJob;
struct LoadedRows;

// Executes record actions on the local store and announces every change as a CommitMessage.
// The local record source (and through it the DataHub) and the live channel of the server
// follow commitPublished (connected queued); the server calls execute for its clients' requests.
class DataService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataService)

public:
    // The database is "plenk.db" in dataDirectory; the cipher's key and vector texts come from
    // the configuration. A configuration whose texts give no valid key is a StartError.
    DataService(const QString &dataDirectory, const AppConfig &config, QObject *parent = nullptr);
    ~DataService() override;

    // Runs the action on the records of type `name` for node `nodeId`. Every failure of the
    // action (wrong params, store error) is a failed envelope, never an exception; a change
    // publishes its commit as soon as the store operation has started, even if it then fails.
    QCoro::Task<ResultEnvelope> execute(DbAction action, QString name, QString nodeId, Json params);

    // A load for a peer whose answer may be large: the envelope's JSON text (the same text as
    // that of execute(Load)) is made on the store's thread and handed there to `sink` in pieces,
    // so that it is never held whole and the event thread is not held up; an empty piece ends
    // the text. The outcome is a failed envelope when the load failed (the pieces given so far
    // are then void), else nothing. `sink` runs on the store's thread and may throw to end
    // the load.
    using TextSink = std::function<void(QByteArrayView piece)>;
    QCoro::Task<std::optional<ResultEnvelope>> loadInto(QString name, TextSink sink);

    // Starts loading the records of these types now; the first load of each takes that result
    // unless a change was executed in between. At start-up this reads and decrypts the data
    // while the window is still being made.
    void prefetch(const QStringList &names);

    // The ids of the rows of type `name` that the last load left out because they do not
    // decrypt or hold no JSON; the rows stay in the file untouched.
    [[nodiscard]] QStringList unreadableRows(const QString &name) const { return m_unreadableRows.value(name); }

    // Id of the last change executed here; "" until the first one in this process.
    [[nodiscard]] const QString &currentCommitId() const { return m_currentCommitId; }
    [[nodiscard]] const QString &databasePath() const { return m_databasePath; }

    // Closes the database connection once every action issued before has ended, so that the
    // file can be replaced; the next action opens it again.
    QCoro::Task<> closeConnections();

    // Writes a consistent copy of the database to targetPath, ordered after every action
    // issued before (a job of the store worker). False when there is no database file.
    QCoro::Task<bool> snapshotDatabase(QString targetPath);

signals:
    void commitPublished(const plenk::CommitMessage &commit);

private:
    StoreJob<Json> start(DbAction action, const std::string &type, const Json &params);
    QCoro::Task<ResultEnvelope> load(QString name);
    void noteUnreadable(const QString &name, const RecordStore::Unreadable &unreadable);
    void publish(DbAction action, const QString &name, const QString &nodeId, Json params);

    QString m_databasePath;
    std::unique_ptr<StoreWorker> m_worker;
    QString m_currentCommitId;
    QHash<QString, QStringList> m_unreadableRows;
    QHash<QString, std::shared_ptr<StoreJob<LoadedRows>>> m_prefetched;
};

} // namespace plenk
