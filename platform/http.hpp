// http: one synchronous HTTP request for the url! actions, through libcurl. It fills the HTTP
// entry of io::services (datatypes/file.hpp).
//
// The method word gives the request method (get, head and post, any other word in upper case);
// a body (a string! as UTF-8, a binary!'s bytes from its head, any other value formed) goes with
// every method but GET and HEAD. Without a headers block three defaults are sent, in this
// order: "Content-Type: application/x-www-form-urlencoded", "Accept-Charset: UTF-8" and
// "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64)"; a headers block (even an empty one)
// replaces them all, and libcurl adds none of its own (Accept, Content-Type, Expect). A header
// name or value holding CR or LF raises script error invalid-arg. HTTP/1.1 is used, redirects
// are followed (at most 10; the headers of the last response are kept), the body is not
// decoded, connecting may take 60 s and a transfer that stalls for 30 s ends. Status codes
// are not errors: a 404 page comes back like any other body. No exception crosses libcurl.
//
// The wait for the server is polled every 100 ms at most: an interrupt request (Ctrl-C) ends
// the transfer at once, also while connecting or while the server is silent, and raises the
// interrupt's error. A body past the capture limit (capture_limit.hpp), whether its length is
// announced or it simply keeps coming, ends the transfer with internal error no-memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/value.hpp"

namespace kov::http {

// Fills io::services.http_request.
void init();

// The service (see io::Services): the body as a string! (UTF-8), a binary! or a block of
// lines, or with `info` a block of the status integer, the header map and the body. False when
// no response came, with the reason in `out` as a word: refused, unreachable, host-not-found,
// timeout, tls-failure, too-many-redirects, bad-response (a reply that is no HTTP response, a
// malformed one, none at all, a body cut short), connection-lost, bad-url, unavailable (no
// libcurl) or failure (anything else).
bool request(const Cell* method, const Cell* url, const Cell* headers, const Cell* data,
             bool binary, bool lines, bool info, Cell* out);

// Parses raw response header text into a map! in `out` (rooted): lines split at LF (a CR
// before it dropped); a line without ":" adds nothing; the name runs to the first ":" and is
// interned as a word (case kept); the value is the rest without leading blanks or trailing CR.
// A name seen again turns its entry into a block of the values in order.
void parse_headers(std::string_view text, Cell* out);

}  // namespace kov::http
