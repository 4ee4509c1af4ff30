/*
 * Converts a commit to a JSON object and back. Types are checked only as far as the conversion
 * needs them, and unknown keys are ignored.
 */
#include "protocol/commit_message.h"

#include <stdexcept>

namespace plenk {

namespace {

// An absent key and a null one both give a null QString, which equals an empty one; a number makes
// get<std::string>() throw.
QString textOf(const Json &json, const char *key) {
    const auto it = json.find(key);
    return it == json.end() || it->is_null() ? QString() : toQString(*it);
}

} // namespace

Json CommitMessage::toJson() const {
    Json json = Json::object();
    json["commitId"] = toStd(commitId);
    json["lastCommitId"] = toStd(lastCommitId);
    json["nodeId"] = toStd(nodeId);
    json["name"] = toStd(name);
    json["action"] = toStd(action);
    json["params"] = params;
    return json;
}

CommitMessage CommitMessage::fromJson(const Json &json) {
    // find() on an array or a text just returns end(), so without this check such input would pass
    // as an empty commit.
    if (!json.is_object())
        throw std::invalid_argument("A commit message must be a JSON object");
    CommitMessage commit;
    commit.commitId = textOf(json, "commitId");
    commit.lastCommitId = textOf(json, "lastCommitId");
    commit.nodeId = textOf(json, "nodeId");
    commit.name = textOf(json, "name");
    commit.action = textOf(json, "action");
    if (const auto it = json.find("params"); it != json.end())
        commit.params = *it;
    return commit;
}

} // namespace plenk
