// http: the parsing of raw response headers into a map keyed by words; bodies past the capture
// limit, announced or not, refused with no-memory (against a one-connection loopback server
// run here); an unknown host named as such.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <thread>

#include "../core/runtime_fixture.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/dispatch.hpp"
#include "core/symbol.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/string.hpp"
#include "platform/capture_limit.hpp"
#include "platform/http.hpp"
#include "tests/datatypes/literal_fixture.hpp"

namespace kov {
namespace {

using collector::Root;

class Http : public testing::RuntimeTest {};

std::string parsed(std::string_view text) {
    Root map, out;
    http::parse_headers(text, map.get());
    string::make_at(out.get(), 16);
    dispatch::mold(map.get(), out.get(), false, false, true, false, INT32_MAX, 0);
    return string::to_utf8(out.get());
}

TEST_F(Http, HeaderLinesIntoAMap) {
    struct Case {
        const char* text;
        const char* map;
    } cases[] = {
        {"", "#[]"},
        {"HTTP/1.1 200 OK\r\n\r\n", "#[]"},
        {"HTTP/1.1 200 OK: fine\r\nA: 1\r\n\r\n", "#[A: \"1\"]"},
        {"Content-Type: text/plain\r\nX-Two: 2\r\n", "#[Content-Type: \"text/plain\" X-Two: \"2\"]"},
        // no blank after the colon: the value keeps its first character
        {"X-Tight:value\r\n", "#[X-Tight: \"value\"]"},
        // an empty value does not take the next line
        {"X-Empty:\r\nX-Next: after\r\n", "#[X-Empty: \"\" X-Next: \"after\"]"},
        {"X-Empty: \r\nX-Next: after\r\n", "#[X-Empty: \"\" X-Next: \"after\"]"},
        // blanks around the value go, the name runs to the first colon
        {"X-Spaced: \t two  words \r\nX-Url: http://a:1/\r\n",
         "#[X-Spaced: \"two  words\" X-Url: \"http://a:1/\"]"},
        // lines without a colon add nothing; LF alone ends lines too
        {"garbage\nA: 1\n\nno colon here\n", "#[A: \"1\"]"},
        {": no name\r\nB: 2\r\n", "#[B: \"2\"]"},
        // a repeated name gives a block of its values in order
        {"Set-Cookie: a=1\r\nX: y\r\nSet-Cookie: b=2\r\nSet-Cookie: c=3\r\n",
         "#[Set-Cookie: [\"a=1\" \"b=2\" \"c=3\"] X: \"y\"]"},
        // a text without a final line end
        {"Last: one", "#[Last: \"one\"]"},
        {"U: h\xC3\xA9\r\n", "#[U: \"h\xC3\xA9\"]"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.map) << c.text;
}

// A loopback server for one connection: it reads the request's head, sends `reply` and closes
// the connection, or with `hold` keeps it open until the client closes it (10 s at most). Every
// wait is bounded.
struct OneConnectionServer {
    int listener = -1;
    int port = 0;
    std::thread thread;
    explicit OneConnectionServer(std::string reply, bool hold = false) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread = std::thread([this, reply, hold] {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return;
            int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) return;
            std::string head;
            char buf[4096];
            pollfd q{c, POLLIN, 0};
            while (head.find("\r\n\r\n") == std::string::npos && ::poll(&q, 1, 10000) == 1) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, size_t(n));
            }
            for (size_t sent = 0; sent < reply.size();) {
                ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            while (hold && ::poll(&q, 1, 10000) == 1 && ::read(c, buf, sizeof buf) > 0) {
            }
            ::close(c);
        });
    }
    ~OneConnectionServer() {
        if (thread.joinable()) thread.join();
        ::close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/x"; }
};

// The capture limit lowered for a scope.
struct LoweredLimit {
    explicit LoweredLimit(uint64_t n) { capture_limit::set_bytes(n); }
    ~LoweredLimit() { capture_limit::set_bytes(capture_limit::SERIES_BYTES); }
};

// A request of the url: "ok N" with the body's length, or the raised error's name, or
// "failed REASON".
std::string get(const std::string& address, const char* verb = "get") {
    Root method(cells::make_word(T_WORD, 0, symbol::make(verb))), out;
    Root url(*testing::text_of(T_URL, address));
    bool answered = false;
    uint32_t code = testing::raised([&] {
        answered = http::request(method.get(), url.get(), nullptr, nullptr, true, false, false, out.get());
    });
    if (code) return testing::error_name(code);
    if (!answered) return "failed " + std::string(symbol::spelling(out->data2));
    return "ok " + std::to_string(binary::ks_length(out.get()));
}

// A body announced at 4 GiB and 10 bytes is refused as soon as its headers are in, while the
// server still holds the connection open: no wait for a body that cannot be kept, and never its
// first 10 bytes as the whole.
TEST_F(Http, ABodyAnnouncedPastTheLimitIsRefusedAtOnce) {
    OneConnectionServer server("HTTP/1.1 200 OK\r\nContent-Length: 4294967306\r\n\r\n0123456789",
                               true);
    ASSERT_GT(server.port, 0);
    EXPECT_EQ(get(server.url()), "internal/no-memory");
}

// Bodies that come without a length, or chunked, are cut off as soon as they pass the limit.
TEST_F(Http, ABodyPastTheLimitIsRefusedAsItComes) {
    LoweredLimit limit(1000);
    std::string plain = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string chunks;
    for (int i = 0; i < 5; i++) chunks += "258\r\n" + std::string(600, 'c') + "\r\n";
    struct Case {
        std::string reply, want;
    } cases[] = {
        {plain + std::string(1000, 'x'), "ok 1000"},
        {plain + std::string(1001, 'x'), "internal/no-memory"},
        {plain + std::string(5000, 'x'), "internal/no-memory"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'x'),
         "internal/no-memory"},
        {chunked + chunks + "0\r\n\r\n", "internal/no-memory"},
    };
    for (const Case& c : cases) {
        OneConnectionServer server(c.reply);
        ASSERT_GT(server.port, 0);
        EXPECT_EQ(get(server.url()), c.want) << c.reply.substr(0, 60);
    }
    // The length a HEAD response announces comes with no body.
    OneConnectionServer server("HTTP/1.1 200 OK\r\nContent-Length: 4294967306\r\n\r\n", true);
    EXPECT_EQ(get(server.url(), "head"), "ok 0");
}

// A name under .invalid never resolves. Where the resolver cannot say so here (no answer
// offline), the case is skipped.
TEST_F(Http, AnUnknownHostIsNamedAsSuch) {
    addrinfo* found = nullptr;
    int r = ::getaddrinfo("no-such-host.invalid", "80", nullptr, &found);
    if (found) ::freeaddrinfo(found);
    if (r != EAI_NONAME) GTEST_SKIP() << "the resolver does not answer here: " << gai_strerror(r);
    EXPECT_EQ(get("http://no-such-host.invalid/x"), "failed host-not-found");
}

}  // namespace
}  // namespace kov
