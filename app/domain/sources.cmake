target_sources(app PRIVATE
    domain/json.h
    domain/repository.h
)
