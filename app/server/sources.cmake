target_sources(app PRIVATE
    server/http/http_connection.cpp server/http/http_connection.h
    server/http/http_headers.h
    server/http/http_limits.h
    server/http/http_request.cpp server/http/http_request.h
    server/http/http_response.cpp server/http/http_response.h
    server/http/http_server.cpp server/http/http_server.h
    server/http/request_handler.h
    server/http/request_parser.cpp server/http/request_parser.h
)
