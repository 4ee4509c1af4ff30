target_sources(app PRIVATE
    domain/json.h
)
