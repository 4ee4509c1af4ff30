target_sources(plenk_core PRIVATE
    core/app_config.cpp core/app_config.h
    core/app_exception.h
    core/app_info.cpp core/app_info.h
    core/asset_bundle.cpp core/asset_bundle.h
    core/background_job.h
    core/data_directory.cpp core/data_directory.h
    core/guarded_zone.cpp core/guarded_zone.h
    core/path_guard.cpp core/path_guard.h
    core/preference_store.cpp core/preference_store.h
    core/process_context.cpp core/process_context.h
    core/restart_scope.cpp core/restart_scope.h
    core/service_registry.cpp core/service_registry.h
    core/startup_trace.cpp core/startup_trace.h
    core/stop_signals.cpp core/stop_signals.h
    core/text_resources.cpp core/text_resources.h
)
