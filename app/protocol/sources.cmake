# The wire types every layer above the ground floor speaks: JSON, record actions, result
# envelopes, commit messages, record ids and timestamps.
target_sources(plenk_protocol PRIVATE
    protocol/commit_message.cpp protocol/commit_message.h
    protocol/db_action.cpp protocol/db_action.h
    protocol/json.h
    protocol/record_id.cpp protocol/record_id.h
    protocol/result_envelope.cpp protocol/result_envelope.h
    protocol/timestamp.cpp protocol/timestamp.h
)
