// libFuzzer target: parse with random rules over random subjects, in the evaluator's sandbox. The
// input's first line is read as the rules (its parens, which would run code, become empty
// blocks); the rest is the subject, matched as a string!, as a binary! and, when it loads, as a
// block!. A raised language error (a bad rule among them) is a normal outcome; a crash, a
// sanitizer report or a hang beyond the time budget is a finding.
#include "helper_fuzz.hpp"

namespace {

constexpr const char* HELPERS = R"kov(
	_fuzz-broken: false
	_fuzz-no-parens: func [b [block!]] [
		forall b [
			case [
				paren? first b [change/only b copy []]
				any-block? first b [_fuzz-no-parens first b]
			]
		]
	]
	_fuzz-parse: func [data [binary!] /local nl rules subject text blk] [
		nl: any [find data #{0A} tail data]
		if error? set/any 'rules try [load/all to string! copy/part data nl] [exit]
		_fuzz-no-parens rules
		subject: copy either tail? nl [nl] [next nl]
		text: attempt [to string! subject]
		blk: attempt [load/all subject]
		foreach s reduce [text subject blk] [
			if series? :s [try [parse s rules] try [parse/case s rules]]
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
    run_helper("_fuzz-parse", data, size);
    return 0;
}
