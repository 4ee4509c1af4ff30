target_sources(plenk_domain PRIVATE
    domain/built_in_categories.cpp domain/built_in_categories.h
    domain/category.cpp domain/category.h
    domain/category_palette.h
    domain/data_service.cpp domain/data_service.h
    domain/record_json.cpp domain/record_json.h
    domain/repository.h
    domain/request.cpp domain/request.h
    domain/setting.cpp domain/setting.h
    domain/task.cpp domain/task.h
    domain/task_queries.cpp domain/task_queries.h
    domain/task_search.cpp domain/task_search.h
    domain/task_table.cpp domain/task_table.h
    domain/undo_log.cpp domain/undo_log.h
)
target_sources(plenk_domain PRIVATE
    domain/data_hub.cpp domain/data_hub.h
    domain/local_record_source.cpp domain/local_record_source.h
    domain/main_controller.cpp domain/main_controller.h
    domain/move_tree.cpp domain/move_tree.h
    domain/record_source.cpp domain/record_source.h
    domain/remote_record_source.cpp domain/remote_record_source.h
    domain/source_choice.cpp domain/source_choice.h
    domain/seeding.cpp domain/seeding.h
)
