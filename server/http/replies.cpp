/*
 * Builds the replies that route handlers return: JSON, whole files, streamed attachments and HTML
 * error pages. JSON values are serialized and then sent through send_json_text, while files read
 * into memory go through file_reply, which sets their headers. Larger downloads instead hand over
 * an open FileBody, whose bytes are not read here. Content-Length is set on each reply from the
 * final body, so a body must not be changed after its reply is built.
 */
#include "server/http/replies.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "common_core/visual/start_page.h"
#include "platform/utf8.h"
#include "server/store/paths.h"
#include "server/store/store_messages.h"

namespace oske::http {
namespace {

namespace fs = std::filesystem;

// Extensions are written with their dot and in lower case, because content_type_for lowers the
// file's extension before an exact comparison.
struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// The usual extension table; the three text types the user interface is made of carry their charset.
constexpr std::array<MediaType, 33> MEDIA_TYPES{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".txt", "text/plain"},
    {".csv", "text/csv"},
    {".xml", "text/xml"},
    {".wasm", "application/wasm"},
    {".zip", "application/zip"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/x-wav"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".md", "text/markdown"},
    {".xhtml", "application/xhtml+xml"},
    {".rtf", "application/rtf"},
    {".tif", "image/tiff"},
}};

struct StatusText {
  int status;
  std::string_view phrase;
  std::string_view explanation;
};

// A status without a row here still gets a page, with the phrase "Error" and an empty explanation.
constexpr std::array<StatusText, 6> STATUS_TEXTS{{
    {400, "Bad Request", "Bad request syntax or unsupported method"},
    {403, "Forbidden", "Request forbidden -- authorization will not help"},
    {404, "Not Found", "Nothing matches the given URI"},
    {409, "Conflict", "Request conflict"},
    {500, "Internal Server Error", "Server got itself in trouble"},
    {501, "Not Implemented", "Server does not support this operation"},
}};

// Works in one pass, so the "&" of an entity just written is not escaped again: "<b>" becomes
// "&lt;b&gt;". Quotes pass unchanged, so the result suits text between tags, not attribute values.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Binary mode keeps the bytes as they are on disk, with no line-end conversion. The whole file is
// held in memory, and a file that cannot be opened throws with its path in the message.
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error(std::string(store::FILE_NOT_OPENED) + platform::path_to_utf8(path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(std::string(store::FILE_NOT_READ) + platform::path_to_utf8(path));
  return bytes;
}

Response file_reply(std::string body, const std::string& content_type, const std::string& disposition) {
  Response response;
  response.headers.add("Content-Type", content_type);
  if (!disposition.empty()) response.headers.add("Content-Disposition", disposition);
  // The size must be taken before the body is moved into the response below; afterwards the
  // argument no longer holds the text.
  response.headers.add("Content-Length", std::to_string(body.size()));
  response.headers.add("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

bool regular_file_exists(const fs::path& path) {
  // The error_code overload makes a failed lookup, for example in an unreadable folder, count as
  // no file instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::string json_bytes(const Json& data) { return json_dumps(data, JsonStyle::kCompact); }

Response send_json(const Json& data, int status) { return send_json_text(json_bytes(data), status); }

Response send_json_text(std::string body, int status) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.headers.add("Content-Type", "application/json; charset=utf-8");
  response.headers.add("Content-Length", std::to_string(response.body.size()));
  response.headers.add("Cache-Control", "no-store");
  return response;
}

std::string message_excerpt(std::string_view message) {
  if (message.size() <= MAX_MESSAGE_BYTES) return std::string(message);
  // Since the message is longer than the limit, message[cut] exists and is the first byte to be
  // dropped. If that byte continues a character, the cut moves back to the character's first byte,
  // so a two-byte "ē" is dropped whole. The ellipsis is added after the cut and may take the
  // result past the limit.
  std::size_t cut = MAX_MESSAGE_BYTES;
  // Back to the start of a character, so the excerpt stays valid UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return std::string(message.substr(0, cut)) + "…";
}

Response send_error_json(int status, std::string_view message, std::string_view field) {
  Json error = Json::object();
  error["error"] = message_excerpt(message);
  // The key is left out when no field is named, so its presence tells the client that the error
  // belongs to one input.
  if (!field.empty()) error["field"] = field;
  return send_json(error, status);
}

Response send_file(const fs::path& path) {
  if (!regular_file_exists(path)) return error_page(404, "File not found");
  std::string body = read_whole_file(path);
  // Only the start page directly under the root is rendered; it happens before file_reply so that
  // the length counts the rendered text. The paths are compared as written, so another spelling of
  // the same file would be sent unrendered.
  if (path == store::app_paths().root / "index.html") {
    body = visual::render_index(body, "oske_trombel", store::app_paths().root);
  }
  return file_reply(std::move(body), content_type_for(path), {});
}

Response send_download_file(const fs::path& path, std::optional<std::string> download_name) {
  if (!regular_file_exists(path)) return error_page(404, "File not found");
  // An empty name counts as none given.
  std::string name = sanitize_download_name(
      download_name && !download_name->empty() ? *download_name : platform::path_to_utf8(path.filename()), '-');
  // The general binary type and "attachment" ask the browser to save the file, whatever its
  // extension; send_pdf_file uses "inline" so that a PDF can be shown in the browser.
  return file_reply(read_whole_file(path), "application/octet-stream", "attachment; filename=\"" + name + "\"");
}

Response send_pdf_file(const fs::path& path, std::string_view download_name) {
  if (!regular_file_exists(path)) return error_page(404, "File not found");
  std::string name = sanitize_download_name(download_name, '_');
  return file_reply(read_whole_file(path), "application/pdf", "inline; filename=\"" + name + "\"");
}

// The file must not be null, as its size is read here. The header carries a plain ASCII name for
// clients that know only "filename", and adds the display name as "filename*" when it is present
// and differs from file_name.
Response send_attachment(std::shared_ptr<const FileBody> file, std::string_view content_type,
                         std::string_view file_name, std::string_view display_name) {
  Response r;
  std::string disposition = "attachment; filename=\"" + sanitize_download_name(file_name, '-') + "\"";
  if (display_name != file_name && !display_name.empty()) {
    // RFC 5987: every byte outside its few plain characters percent-encoded, so any UTF-8 name survives.
    static constexpr std::string_view PLAIN = "!#$&+-.^_`|~";
    disposition += "; filename*=UTF-8''";
    for (char byte : display_name) {
      // The byte is made unsigned first: isalnum must not be given a negative value, and the shift
      // below must give an index from 0 to 15. "ā", the bytes C4 81, is written as "%C4%81". The
      // test against 0x80 keeps a locale from counting such bytes as letters.
      const auto c = static_cast<unsigned char>(byte);
      if (std::isalnum(c) && c < 0x80) {
        disposition += static_cast<char>(c);
      } else if (PLAIN.find(static_cast<char>(c)) != std::string_view::npos) {
        disposition += static_cast<char>(c);
      } else {
        static constexpr char HEX[] = "0123456789ABCDEF";
        disposition += '%';
        disposition += HEX[c >> 4];
        disposition += HEX[c & 15];
      }
    }
  }
  r.headers.add("Content-Type", content_type);
  r.headers.add("Content-Disposition", disposition);
  // Read before the pointer is moved into the reply two lines below, after which it is empty.
  r.headers.add("Content-Length", std::to_string(file->size()));
  r.headers.add("Cache-Control", "no-store");
  r.file_body = std::move(file);
  return r;
}

Response error_page(int status, std::string_view message) {
  std::string_view phrase = "Error", explanation;
  for (const auto& text : STATUS_TEXTS) {
    if (text.status == status) {
      phrase = text.phrase;
      explanation = text.explanation;
    }
  }
  // The phrase stands in for a missing message, so error_page(403) shows "Forbidden" and notes
  // "code 403, message Forbidden". The view stays valid because the phrase points to constant
  // text.
  if (message.empty()) message = phrase;
  std::string code = std::to_string(status);
  Response response;
  response.status = status;
  response.body =
      "<!DOCTYPE HTML>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"utf-8\">\n"
      "        <title>Error response</title>\n    </head>\n    <body>\n        <h1>Error response</h1>\n"
      "        <p>Error code: " +
      code + "</p>\n        <p>Message: " + html_escape(message) +
      ".</p>\n"
      "        <p>Error code explanation: " +
      code + " - " + std::string(explanation) +
      ".</p>\n"
      "    </body>\n</html>\n";
  response.headers.add("Connection", "close");
  response.headers.add("Content-Type", "text/html;charset=utf-8");
  response.headers.add("Content-Length", std::to_string(response.body.size()));
  // The log note keeps the message as given, while the page body uses the escaped form.
  response.error_note = "code " + code + ", message " + std::string(message);
  return response;
}

// Keeps ASCII letters, digits, dot, underscore and hyphen, and writes one replacement for each
// unbroken run of other bytes. With '_', "Rēķins 5.pdf" becomes "R_ins_5.pdf": the four bytes of
// "ēķ" form one run and the space another. Quotes and line breaks are replaced too, so the name
// cannot end the quoted header value early. An empty name stays empty.
std::string sanitize_download_name(std::string_view name, char replacement) {
  auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  };
  std::string out;
  bool in_run = false;
  for (char c : name) {
    if (allowed(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += replacement;
      in_run = true;
    }
  }
  return out;
}

// The case of the extension does not matter: "scan.PDF" gives "application/pdf". A name with no
// extension, or one not in the table, gets the general binary type.
std::string content_type_for(const fs::path& path) {
  std::string extension = platform::path_to_utf8(path.extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const auto& media : MEDIA_TYPES) {
    if (media.extension == extension) return std::string(media.type);
  }
  return "application/octet-stream";
}

}  // namespace oske::http
