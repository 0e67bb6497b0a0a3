// libFuzzer target: arbitrary bytes through the codecs behind load/as (JSON, CSV, Kovbin), in the
// evaluator's sandbox. Whatever a codec decodes is encoded again by the codec (save's road), and what the
// encoder writes must decode again (an encoder never writes what its own decoder rejects). A
// raised language error is a normal outcome; a crash, a sanitizer report or a broken round trip
// is a finding.
#include "helper_fuzz.hpp"

namespace {

constexpr const char* HELPERS = R"kov(
	_fuzz-broken: false
	_fuzz-codecs: func [data [binary!] /local text v t again] [
		text: attempt [to string! data]
		foreach c [json csv kovbin] [
			foreach input reduce [data text] [
				if all [
					any [binary? :input string? :input]
					not error? set/any 'v try [load/as input c]
					not error? set/any 't try [select system/codecs c]
					not error? set/any 't try [t/encode get/any 'v none]
					any [string? :t binary? :t]
					error? set/any 'again try [load/as t c]
				][
					_fuzz-broken: true
				]
			]
		]
	]
)kov";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        start_helpers(HELPERS);
        return true;
    }();
    (void)started;
    run_helper("_fuzz-codecs", data, size);
    return 0;
}
