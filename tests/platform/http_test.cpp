// http: the parsing of raw response headers into a map keyed by words.
#include <climits>
#include <string>

#include "../core/runtime_fixture.hpp"
#include "core/collector.hpp"
#include "core/dispatch.hpp"
#include "datatypes/string.hpp"
#include "platform/http.hpp"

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

}  // namespace
}  // namespace kov
