// http: HTTP requests through libcurl's easy interface, and the parsing of response headers
// into a map (see http.hpp).
#include "platform/http.hpp"

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/dispatch.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/block.hpp"
#include "datatypes/file.hpp"
#include "datatypes/map.hpp"
#include "datatypes/string.hpp"
#include "platform/curl_api.hpp"
#include "platform/simple_io.hpp"

namespace kov::http {

namespace {

using collector::Root;

constexpr const char* USER_AGENT_LINE = "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64)";

struct EasyDeleter {
    void operator()(CURL* c) const { curl_api::get()->easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_api::get()->slist_free_all(l); }
};

// What the callbacks gather. They only append to strings and catch whatever that throws, so
// that nothing unwinds through libcurl.
struct Transfer {
    CURL* easy = nullptr;
    bool sized = false;   // room for the announced length was made
    std::string body;
    std::string headers;  // the raw header lines of the last response
    bool failed = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        if (!t->sized) {
            // The body is gathered in one piece of the announced length when there is one.
            t->sized = true;
            curl_off_t length = -1;
            if (curl_api::get()->easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0 && length < (curl_off_t(1) << 32))
                t->body.reserve(size_t(length));
        }
        t->body.append(data, size * count);
    } catch (...) {
        t->failed = true;
        return 0;
    }
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    try {
        // A status line starts a response: only the last one's headers are kept.
        if (n >= 5 && std::string_view(data, 5) == "HTTP/") {
            t->headers.clear();
            t->sized = false;  // a redirect's body is not the one kept
            t->body.clear();
        }
        t->headers.append(data, n);
    } catch (...) {
        t->failed = true;
        return 0;
    }
    return n;
}

// The text of a value: a string's, a word's spelling, or the value formed.
std::string text_of(const Cell* value, bool words) {
    if (words && value->type() >= T_WORD && value->type() <= T_REFINEMENT)
        return std::string(symbol::spelling(value->data2));
    if (type_classes::any_string(value->type())) return string::to_utf8(value);
    Root v(*value), out;
    string::make_at(out.get(), 16);
    dispatch::form(v.get(), out.get(), false, INT32_MAX);
    return string::to_utf8(out.get());
}

// One request header line, refused when the name or the value would break the header block or be
// cut short on its way out (libcurl takes C strings, so a NUL would end it).
std::string header_line(const Cell* name, const Cell* value) {
    std::string n = text_of(name, true);
    std::string v = type_classes::any_string(value->type()) ? string::to_utf8(value) : text_of(value, false);
    for (const std::string* s : {&n, &v}) {
        if (s->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            Root bad(*(s == &n ? name : value));
            stack::raise_error("script", "invalid-arg", {bad.get()});
        }
    }
    if (n.empty() || n.find(':') != std::string::npos) {
        Root bad(*name);
        stack::raise_error("script", "invalid-arg", {bad.get()});
    }
    // "Name;" sends a header with an empty value ("Name:" would remove it).
    return v.empty() ? n + ";" : n + ": " + v;
}

bool has_header(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& l : lines) {
        if (l.size() <= name.size()) continue;
        char sep = l[name.size()];
        if (sep != ':' && sep != ';') continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; i++)
            same = std::tolower(uint8_t(l[i])) == std::tolower(uint8_t(name[i]));
        if (same) return true;
    }
    return false;
}

}  // namespace

void parse_headers(std::string_view text, Cell* out) {
    Root map;
    map::make_at(0, map.get(), 20);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        if (line.substr(0, 5) == "HTTP/") continue;  // a status line whose text holds a colon
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        Root key(cells::make_word(T_WORD, 0, symbol::make(name))), v;
        string::load(reinterpret_cast<const uint8_t*>(value.data()), uint32_t(value.size()), v.get(),
                     string::ENCODING_UTF8);
        const Cell* found = map::value_of(map.get(), key.get(), 0);
        if (!found || found->is(T_NONE)) {
            map::put_pair(map.get(), key.get(), v.get(), false);
        } else if (found->is(T_BLOCK)) {
            Root blk(*found);
            block::append_value(blk.get(), v.get());
        } else {
            Root first(*found), blk;
            block::make_at(blk.get(), 4);
            block::append_value(blk.get(), first.get());
            block::append_value(blk.get(), v.get());
            map::put_pair(map.get(), key.get(), blk.get(), false);
        }
    }
    *out = *map;
}

bool request(const Cell* method_in, const Cell* url_in, const Cell* headers_in,
             const Cell* data_in, bool binary, bool lines, bool info, Cell* out) {
    Root method(*method_in), url(*url_in), headers(headers_in ? *headers_in : cells::make_none());
    Root data(data_in ? *data_in : cells::make_none());

    // Everything the language decides comes first: nothing below raises while a handle is held
    // but through the guards.
    std::string verb = std::string(symbol::spelling(method->data2));
    for (char& c : verb) c = char(std::toupper(uint8_t(c)));
    std::string address = url->is(T_URL) ? url::encode(url.get(), url::ENCODE_URL)
                                         : string::to_utf8(url.get());
    std::vector<std::string> header_lines;
    if (headers->is(T_BLOCK)) {
        collector::SeriesRef blk(*headers);
        uint32_t n = blk.length(), first = blk.index();
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            Root name(*blk.cell_at(first + i)), value(*blk.cell_at(first + i + 1));
            header_lines.push_back(header_line(name.get(), value.get()));
        }
    } else {
        header_lines = {"Content-Type: application/x-www-form-urlencoded", "Accept-Charset: UTF-8",
                        USER_AGENT_LINE};
    }
    // libcurl adds none of its own.
    for (const char* own : {"Accept", "Content-Type", "Expect"})
        if (!has_header(header_lines, own)) header_lines.push_back(std::string(own) + ":");
    bool with_body = verb != "GET" && verb != "HEAD";
    std::string body;
    if (with_body && !data->is(T_NONE)) {
        if (data->is(T_BINARY)) {
            int32_t n = binary::ks_length(data.get());
            if (n > 0) body.assign(reinterpret_cast<const char*>(binary::ks_head(data.get())), size_t(n));
        } else {
            body = text_of(data.get(), false);
        }
    }

    const curl_api::Api* api = curl_api::get();
    if (!api) return false;
    std::unique_ptr<CURL, EasyDeleter> easy(api->easy_init());
    if (!easy) return false;
    CURL* c = easy.get();
    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const std::string& l : header_lines) {
        curl_slist* grown = api->slist_append(list.get(), l.c_str());
        if (!grown) return false;
        (void)list.release();
        list.reset(grown);
    }
    Transfer t;
    t.easy = c;
    api->easy_setopt(c, CURLOPT_URL, address.c_str());
    api->easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
    api->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    api->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api->easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api->easy_setopt(c, CURLOPT_HEADERDATA, &t);
    if (verb == "HEAD") {
        api->easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (with_body) {
        api->easy_setopt(c, CURLOPT_POST, 1L);
        api->easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        api->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        if (verb != "POST") api->easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
    } else if (verb != "GET") {
        api->easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    if (api->easy_perform(c) != CURLE_OK || t.failed) return false;
    long status = 0;
    api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    easy.reset();
    list.reset();

    // The values, made once libcurl is done.
    Root result, body_value;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(t.body.data());
    if (binary) {
        uint32_t n = uint32_t(t.body.size());
        binary::make_at(body_value.get(), n);
        // Nothing allocates between the room made and the copy.
        if (n) std::memcpy(buffer::reserve_tail(body_value->data2, n), bytes, n);
    } else if (lines) {
        simple_io::lines_to_block(bytes, t.body.size(), body_value.get());
    } else {
        string::load(bytes, uint32_t(t.body.size()), body_value.get(), string::ENCODING_UTF8);
    }
    if (!info) {
        *out = *body_value;
        return true;
    }
    Root header_map, status_value(cells::make_integer(int32_t(status)));
    parse_headers(t.headers, header_map.get());
    block::make_at(result.get(), 3);
    block::append_value(result.get(), status_value.get());
    block::append_value(result.get(), header_map.get());
    block::append_value(result.get(), body_value.get());
    *out = *result;
    return true;
}

void init() { io::services.http_request = request; }

}  // namespace kov::http
