#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common_core/core/json_text.h"
#include "server/http/message.h"

namespace oske::http {

// Compact JSON, non-ASCII characters as themselves, UTF-8: the body of every JSON reply.
std::string json_bytes(const Json& data);

// A JSON reply: Content-Type (application/json; charset=utf-8), Content-Length, Cache-Control: no-store.
Response send_json(const Json& data, int status = 200);
// The same reply for a body that is already compact JSON text, written without building its Json value (a large
// list written straight from its rows).
Response send_json_text(std::string body, int status = 200);
// The error object {"error": message} with `status`. A message longer than MAX_MESSAGE_BYTES is cut to an excerpt
// ending in "…": failures may quote what they were given, and that may be a 25 MiB body. A non-empty `field` is
// sent beside it as "field": the form field the message concerns, which the page marks.
Response send_error_json(int status, std::string_view message, std::string_view field = {});
inline constexpr std::size_t MAX_MESSAGE_BYTES = 400;
std::string message_excerpt(std::string_view message);

// A file reply for the start page, static files and shared assets: the plain 404 page when `path` is not a
// regular file; ROOT/index.html passes through the start-page assembly (which may throw); the content type
// comes from the extension. Throws when the file cannot be read.
Response send_file(const std::filesystem::path& path);
// The file as an attachment named `download_name` (absent or empty: the file's own name), sanitised with "-".
Response send_download_file(const std::filesystem::path& path, std::optional<std::string> download_name = {});
// The file as a PDF shown in place, named `download_name` sanitised with "_".
Response send_pdf_file(const std::filesystem::path& path, std::string_view download_name);

// A generated download sent from its open file: `content_type`, Content-Disposition attachment with the ASCII
// `file_name` (sanitised with "-") and, when `display_name` says more, its UTF-8 form as filename*,
// Content-Length, Cache-Control: no-store.
Response send_attachment(std::shared_ptr<const FileBody> file, std::string_view content_type,
                         std::string_view file_name, std::string_view display_name);

// The HTTP layer's plain HTML error page. `message` defaults to the status's standard phrase; the page's
// extra access-log line names the status and the message.
Response error_page(int status, std::string_view message = {});

// Every run of characters outside A-Z a-z 0-9 . _ - becomes one `replacement`.
std::string sanitize_download_name(std::string_view name, char replacement);

// Media type by extension (case-insensitive), with ".js", ".css" and ".html" carrying charset=utf-8;
// application/octet-stream for an unknown extension.
std::string content_type_for(const std::filesystem::path& path);

}  // namespace oske::http
