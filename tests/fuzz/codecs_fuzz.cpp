// libFuzzer target: arbitrary bytes through the codecs behind load/as (JSON, CSV, Kovbin), in the
// evaluator's sandbox. Whatever a codec decodes is encoded again by the codec (save's road), and
// what the encoder writes must decode again (an encoder never writes what its own decoder
// rejects); the JSON and CSV readers' direct roads must build what their grammars build. A raised
// language error is a normal outcome; a crash, a sanitizer report, a broken round trip or two
// roads that disagree is a finding.
#include "helper_fuzz.hpp"

namespace {

constexpr const char* HELPERS = R"kov(
	_fuzz-broken: false
	; The JSON reader's direct road against its rules: where the routine reads a text, the rules
	; must build the same; a text it leaves must be one the rules refuse (or, past its nesting
	; depth, one longer than that).
	_fuzz-json-body: body-of :load-json
	_fuzz-json-reader: context? first find _fuzz-json-body '_out
	_fuzz-json-decode: get first find _fuzz-json-body 'decode
	_fuzz-json-key: get first find _fuzz-json-body 'key-word
	_fuzz-json-shape: func [v /local out] [
		case [
			map? :v [out: copy [] foreach k words-of v [append out reduce [type? :k mold :k _fuzz-json-shape select/case v k]] out]
			block? :v [out: copy [] foreach x v [append/only out _fuzz-json-shape :x] out]
			true [reduce [type? :v mold :v]]
		]
	]
	_fuzz-json-roads: func [text [string!] /local r d rules] [
		r: _fuzz-json-reader
		d: attempt [_fuzz-json-decode text :_fuzz-json-key]
		set in r '_out set in r '_res make block! 1
		clear get in r 'stack
		set in r 'mark set in r 'last-lf text
		set in r 'line-ct 1
		if error? set/any 'rules try [either parse/case text get in r 'json-value [first get in r '_out] ['refused]] [exit]
		either block? d [
			if not equal? _fuzz-json-shape first d _fuzz-json-shape :rules [_fuzz-broken: true]
		][
			if all ['refused <> :rules  200 > length? text] [_fuzz-broken: true]
		]
	]
	; The CSV reader's direct road against its grammar: load-csv with each set of options gives
	; the same value or the same error with its routine and with one that leaves every text to
	; the grammar.
	_fuzz-find-word: func [b w /local r] [
		foreach x b [
			if all [word? :x w = x] [return x]
			if all [block? :x r: _fuzz-find-word x w] [return r]
		]
		none
	]
	_fuzz-csv-road: _fuzz-find-word body-of :load-csv 'decode
	_fuzz-csv-direct: get _fuzz-csv-road
	_fuzz-csv-grammar: func [data delimiter quote-char header flat] [none]
	_fuzz-csv-options: [
		[load-csv] [load-csv/flat] [load-csv/header] [load-csv/header/as-records]
		[load-csv/as-records] [load-csv/with #";"] [load-csv/with ", "] [load-csv/quote #"'"]
	]
	_fuzz-csv-run: func [o text /local call] [
		call: reduce [first o text]
		append call next o
		try [do call]
	]
	_fuzz-csv-roads: func [text [string!] /local a b] [
		foreach o _fuzz-csv-options [
			set _fuzz-csv-road :_fuzz-csv-direct
			set/any 'a _fuzz-csv-run o text
			set _fuzz-csv-road :_fuzz-csv-grammar
			set/any 'b _fuzz-csv-run o text
			set _fuzz-csv-road :_fuzz-csv-direct
			if not equal? mold/all :a mold/all :b [_fuzz-broken: true]
		]
	]
	_fuzz-codecs: func [data [binary!] /local text v t again] [
		text: attempt [to string! data]
		if string? text [_fuzz-json-roads text _fuzz-csv-roads text]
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
