// http: HTTP requests through libcurl (an easy handle driven by a multi handle, so that the
// wait can be interrupted), and the parsing of response headers into a map (see http.hpp).
#include "platform/http.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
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
#include "platform/capture_limit.hpp"
#include "platform/os/curl_api.hpp"
#include "platform/simple_io.hpp"

namespace kov::http {

namespace {

using collector::Root;

constexpr const char* USER_AGENT_LINE = "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64)";

// What the callbacks gather. They only append to strings and catch whatever that throws, so
// that nothing unwinds through libcurl; what they refuse ends the transfer (a write error) with
// the cause marked here.
struct Transfer {
    bool head = false;        // a HEAD request: a response's Content-Length announces no body
    int status = 0;           // of the response being received
    int64_t announced = -1;   // its Content-Length, -1 when not given
    bool sized = false;       // the first bytes of its body were taken
    std::string body;
    std::string headers;      // the raw header lines of the last response
    bool failed = false;      // no memory to keep what came
    bool too_big = false;     // a body past the capture limit, announced or received
};

// A body of `n` bytes more than kept: refused past the capture limit.
bool body_fits(Transfer* t, uint64_t n) {
    if (capture_limit::fits(uint64_t(t->body.size()) + n)) return true;
    t->too_big = true;
    return false;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    try {
        if (!t->sized) {
            // The body is gathered in one piece of the announced length when there is one.
            t->sized = true;
            if (t->announced > 0) {
                if (!body_fits(t, uint64_t(t->announced))) return 0;
                t->body.reserve(size_t(t->announced));
            }
        }
        if (!body_fits(t, n)) return 0;
        t->body.append(data, n);
    } catch (...) {
        t->failed = true;
        return 0;
    }
    return n;
}

// The number at the head of `text` after blanks; -1 when there is none or it is too large.
int64_t leading_number(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
    int64_t v = -1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        if (v > (INT64_MAX - 9) / 10) return -1;
        v = (v < 0 ? 0 : v * 10) + (text[i] - '0');
    }
    return v;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (std::tolower(uint8_t(text[i])) != std::tolower(uint8_t(prefix[i]))) return false;
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    try {
        // A status line starts a response: only the last one's headers are kept.
        if (line.substr(0, 5) == "HTTP/") {
            t->headers.clear();
            t->sized = false;  // a redirect's body is not the one kept
            t->body.clear();
            t->announced = -1;
            size_t space = line.find(' ');
            t->status = space == std::string_view::npos ? 0 : int(leading_number(line.substr(space).substr(0, 5)));
        } else if (starts_with_nocase(line, "content-length:")) {
            t->announced = leading_number(line.substr(15));
        } else if (line == "\r\n" || line == "\n") {
            // The headers are complete: a body announced past the capture limit is refused now,
            // before any of it comes (not for a HEAD request, a redirect or a response that has
            // no body).
            bool body = !t->head && t->status >= 200 && t->status != 204 && t->status != 304 &&
                        (t->status < 300 || t->status > 399);
            if (body && t->announced > 0 && !capture_limit::fits(uint64_t(t->announced))) {
                t->too_big = true;
                return 0;
            }
        }
        t->headers.append(data, n);
    } catch (...) {
        t->failed = true;
        return 0;
    }
    return n;
}

// What a failed transfer reports as the reason of access error no-connect (a word).
const char* reason_of(CURLcode code, long os_errno, bool connected) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        if (os_errno == ECONNREFUSED) return "refused";
        if (os_errno == ETIMEDOUT) return "timeout";
        return "unreachable";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "host-not-found";
    case CURLE_OPERATION_TIMEDOUT: return "timeout";
    case CURLE_TOO_MANY_REDIRECTS: return "too-many-redirects";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return "tls-failure";
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Once connected, a reply that is no HTTP response (libcurl takes it for HTTP/0.9) or a
        // redirect to a scheme other than http and https; before, the url itself.
        return connected ? "bad-response" : "bad-url";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR: return "bad-response";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "connection-lost";
    case CURLE_URL_MALFORMAT: return "bad-url";
    default: return "failure";
    }
}

// The reason word into `out` (a failed request's answer).
bool fail(const char* reason, Cell* out) {
    *out = cells::make_word(T_WORD, 0, symbol::make(reason));
    return false;
}

// The handles of one request, released in the order libcurl needs whichever way the request
// ends.
struct Handles {
    const curl_api::Api* api;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* list = nullptr;
    bool added = false;
    explicit Handles(const curl_api::Api* a) : api(a) {}
    ~Handles() { release(); }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    void release() {
        if (added) api->multi_remove_handle(multi, easy);
        added = false;
        if (easy) api->easy_cleanup(easy);
        if (multi) api->multi_cleanup(multi);
        if (list) api->slist_free_all(list);
        easy = nullptr;
        multi = nullptr;
        list = nullptr;
    }
};

// Runs the transfer to its end, polling every 100 ms at most so that an interrupt request
// (Ctrl-C) ends it at once, also while connecting or while the server is silent. Answers
// libcurl's result; `interrupted` tells a transfer given up for an interrupt request.
CURLcode perform(Handles& h, bool& interrupted) {
    const curl_api::Api* api = h.api;
    interrupted = false;
    for (;;) {
        int running = 0;
        if (api->multi_perform(h.multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        int left = 0;
        while (CURLMsg* m = api->multi_info_read(h.multi, &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == h.easy) return m->data.result;
        if (!running) return CURLE_FAILED_INIT;  // ended without a result: cannot happen
        if (stack::interrupt_requested) {
            interrupted = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        api->multi_poll(h.multi, nullptr, 0, 100, nullptr);
        if (stack::interrupt_requested) {
            interrupted = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
    }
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

    // Everything the language decides comes first; the handles below are released by their guard
    // whichever way the request ends.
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
    if (!api) return fail("unavailable", out);
    Handles h(api);
    h.multi = api->multi_init();
    h.easy = api->easy_init();
    // libcurl fails to make its handles only for want of memory.
    if (!h.multi || !h.easy) stack::raise_error("internal", "no-memory");
    CURL* c = h.easy;
    for (const std::string& l : header_lines) {
        curl_slist* grown = api->slist_append(h.list, l.c_str());
        if (!grown) stack::raise_error("internal", "no-memory");
        h.list = grown;
    }
    Transfer t;
    t.head = verb == "HEAD";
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
    api->easy_setopt(c, CURLOPT_HTTPHEADER, h.list);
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
    if (api->multi_add_handle(h.multi, c) != CURLM_OK) stack::raise_error("internal", "no-memory");
    h.added = true;
    bool interrupted = false;
    CURLcode code = perform(h, interrupted);
    long status = 0, os_errno = 0, connects = 0;
    api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    api->easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    api->easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
    h.release();
    if (interrupted) stack::raise_interrupt();
    // A body past what a series can hold, or no memory to gather it: no-memory, never a part.
    if (t.too_big || t.failed) capture_limit::raise();
    if (code != CURLE_OK) return fail(reason_of(code, os_errno, connects > 0), out);

    // The values, made once libcurl is done (the callbacks kept the body within the capture
    // limit, so its size fits a series).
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
