target_sources(plenk_server PRIVATE
    server/access_addresses.cpp server/access_addresses.h
    server/api_routes.cpp server/api_routes.h
    server/authorisation.cpp server/authorisation.h
    server/browser_safety.cpp server/browser_safety.h
    server/data_file_handler.cpp server/data_file_handler.h
    server/ddns_binder.cpp server/ddns_binder.h
    server/file_range_device.cpp server/file_range_device.h
    server/file_routes.cpp server/file_routes.h
    server/link_devices.cpp server/link_devices.h
    server/link_routes.cpp server/link_routes.h
    server/link_server.cpp server/link_server.h
    server/link_sessions.cpp server/link_sessions.h
    server/live_channel.cpp server/live_channel.h
    server/multipart_parser.cpp server/multipart_parser.h
    server/request_dispatcher.cpp server/request_dispatcher.h
    server/request_log.cpp server/request_log.h
    server/request_origin.cpp server/request_origin.h
    server/route_table.cpp server/route_table.h
    server/sealed_answer.cpp server/sealed_answer.h
    server/server_config.cpp server/server_config.h
    server/server_context.h
    server/server_identity.cpp server/server_identity.h
    server/server_panel.cpp server/server_panel.h
    server/web_client_handler.cpp server/web_client_handler.h
    server/websocket_connection.cpp server/websocket_connection.h
    server/websocket_frame_parser.cpp server/websocket_frame_parser.h
    server/http/http_connection.cpp server/http/http_connection.h
    server/http/http_headers.h
    server/http/http_limits.h
    server/http/http_request.cpp server/http/http_request.h
    server/http/http_response.cpp server/http/http_response.h
    server/http/http_server.cpp server/http/http_server.h
    server/http/request_handler.h
    server/http/request_parser.cpp server/http/request_parser.h
)
