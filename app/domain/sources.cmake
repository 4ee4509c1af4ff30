target_sources(app PRIVATE
    domain/built_in_categories.cpp domain/built_in_categories.h
    domain/category.cpp domain/category.h
    domain/category_palette.h
    domain/json.h
    domain/record_id.cpp domain/record_id.h
    domain/record_json.cpp domain/record_json.h
    domain/repository.h
    domain/setting.cpp domain/setting.h
    domain/task.cpp domain/task.h
    domain/task_queries.cpp domain/task_queries.h
    domain/timestamp.cpp domain/timestamp.h
)
