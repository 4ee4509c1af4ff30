#pragma once

#include "protocol/json.h"

#include <QMetaType>
#include <QString>

namespace plenk {

// One change executed by a DataService, chained to its predecessor by lastCommitId. Followers
// that see a lastCommitId other than the last id they applied have missed a change and reload.
struct CommitMessage {
    QString commitId;
    QString lastCommitId;
    // Whoever asked for the change (this process, or the node id of an API client).
    QString nodeId;
    // The store type: "plenk", "category" or "setting".
    QString name;
    // The DbAction name: "put", "putMany", "delete", "deleteMany" or "clear".
    QString action;
    // The request's params as received.
    Json params;

    // The six keys in this order.
    [[nodiscard]] Json toJson() const;
    // Missing or null keys take "" (params: null); a key of the wrong type throws.
    [[nodiscard]] static CommitMessage fromJson(const Json &json);

    friend bool operator==(const CommitMessage &, const CommitMessage &) = default;
};

} // namespace plenk

Q_DECLARE_METATYPE(plenk::CommitMessage)
