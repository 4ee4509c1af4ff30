#pragma once

#include "protocol/commit_message.h"
#include "protocol/db_action.h"
#include "protocol/json.h"
#include "remote/live_connection.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace plenk {

// Where the records of a session come from and go to: this process's store, or another
// instance reached over HTTP. A session takes one source when it starts (makeRecordSource) and
// every read and write of the session goes there; the source is the address of its writes.
//
// Actions answer the result data or throw: AppException("AuthError") when the other instance
// refuses our code, AppException with the store's or the server's message when the action
// fails, RemoteError when the other instance cannot be reached or answers nonsense.
//
// Following: after follow(), opened() each time the commit stream opens, commitArrived() for
// every commit of the source, lost() when the stream dropped (it opens again by itself), and
// refused() when the source refused this process's code (no further attempt until follow()).
class RecordSource : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordSource)

public:
    ~RecordSource() override;

    // The data address the source stands for: the local file address or an http base address.
    [[nodiscard]] const QString &address() const { return m_address; }

    // One action on the records of type `name` ("plenk", "category", "setting").
    virtual QCoro::Task<Json> run(QString name, DbAction action, Json params) = 0;

    // The id of the source's last commit; "" when it answers none.
    QCoro::Task<QString> stat();
    QCoro::Task<Json> load(QString name);
    QCoro::Task<> put(QString name, Json record);
    QCoro::Task<> putMany(QString name, Json records);
    QCoro::Task<> remove(QString name, QString id);

    // The ids of the records of type `name` that the source's last load left out because it
    // cannot read them (local: rows that do not decrypt or hold no JSON). A remote source
    // leaves such rows out without naming them: its own log and its own user hear of them.
    [[nodiscard]] virtual QStringList unreadableRecords(const QString &name) const;

    // Starts following the commits (anew when called again, with the code stored by then).
    virtual void follow(const LiveTiming &timing) = 0;
    // No further commits and no further attempt to open.
    virtual void stopFollowing() = 0;
    // Whether the stream, once lost, opens again by itself (and opened() follows once more).
    [[nodiscard]] virtual bool reopens() const = 0;

signals:
    void opened();
    void commitArrived(const plenk::CommitMessage &commit);
    void lost();
    void refused();

protected:
    explicit RecordSource(QString address);

private:
    QString m_address;
};

} // namespace plenk
