// Evaluating Kov source in the C++ tests: the source scanned and evaluated in a native frame of
// its own (a syntax error is answered like any other error) or under a try frame alone, the
// molded value of an expression, and a fixture with the boot library loaded that evaluates
// source.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "boot/base.hpp"
#include "core/collector.hpp"
#include "core/stack.hpp"
#include "datatypes/error.hpp"
#include "datatypes/string.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/lexer.hpp"
#include "tests/evaluator/actions_fixture.hpp"

namespace kov::testing {

// Evaluates Kov source; what it raised is in the answer's `error`.
inline Called run_source(const std::string& source) {
    collector::Root text;
    string::make_at(text.get(), 64);
    string::concatenate_cstring(text.get(), source.c_str());
    return in_frame("test", {text.cell}, [] {
        collector::Root block;
        lexer::ScanOptions options;
        lexer::scan_string(block.get(), &stack::arguments[0], -1, options, nullptr);
        Status s = interpreter::eval(block.get(), true);
        EXPECT_EQ(s, Status::normal);
    });
}

// The same, expected to raise nothing.
inline Called run_clean(const std::string& source) {
    Called c = run_source(source);
    EXPECT_EQ(c.error, "") << source;
    return c;
}

// The molded value of an expression ("?" when mold answers no string).
inline std::string mold_of(const std::string& expr) {
    collector::Root s(run_clean("mold " + expr).value);
    return s->is(T_STRING) ? string::to_utf8(s.get()) : "?";
}

// Evaluates the source under a try frame alone (no native frame around it); answers
// "category/id" of the error it raised (and its first argument's spelling in `arg1`), or "".
inline std::string eval_error(const char* source, std::string* arg1 = nullptr) {
    collector::Root code;
    lexer::scan(code.get(), std::string_view(source));
    stack::Snapshot saved;
    stack::mark_try(nullptr);
    try {
        (void)interpreter::eval(code.get(), true);
    } catch (const Unwind&) {
        const Cell* e = stack::top_value();
        if (arg1) *arg1 = spelling(*error::field(e, error::F_ARG1));
        return error::category_word(e) + "/" + error::id_word(e);
    }
    return "";
}

class KovSourceTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        base::run();
    }
    static Called run(const std::string& source) { return run_source(source); }
};

}  // namespace kov::testing
