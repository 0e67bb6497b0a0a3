// The text readers of the number datatypes: integers with their overflow, floats of any
// character unit, tuples.
#include <cmath>
#include <cstring>

#include "datatypes/number_text.hpp"
#include "tests/evaluator/lexer_fixture.hpp"

namespace kov::testing {
namespace {

// Calls the text readers on raw buffers, passing the length in units, the size of a unit in bytes,
// and a variable or cell that receives the error or the result.
class NumberTextTest : public RuntimeTest {};

TEST_F(NumberTextTest, TextReaders) {
    struct IntCase { const char* text; int32_t value; int32_t error; };
    // Error -2 means the number does not fit: 2147483648 is one above the largest int32, while
    // -2147483648 still fits. Error -1 means malformed or empty text. The apostrophe is skipped.
    const IntCase ints[] = {{"42", 42, 0},        {"-2147483648", INT32_MIN, 0}, {"1'000", 1000, 0},
                            {"2147483648", 0, -2}, {"12a", 0, -1},              {"", 0, -1}};
    for (const IntCase& c : ints) {
        int32_t error = 0;
        int32_t v = number_text::scan_integer(reinterpret_cast<const uint8_t*>(c.text), uint32_t(strlen(c.text)), 1, error);
        EXPECT_EQ(error, c.error) << c.text;
        // The returned number is compared just for texts that read without error.
        if (!c.error) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Three units of two bytes, so the length passed is 3 and not 6. The comma reads as a decimal
    // point.
    const uint16_t wide[] = {'1', ',', '5'};
    int32_t error = 0;
    EXPECT_EQ(number_text::scan_float(reinterpret_cast<const uint8_t*>(wide), 3, 2, error), 1.5);
    EXPECT_EQ(error, 0);
    // An exponent without digits gives NaN as well as the error.
    EXPECT_TRUE(std::isnan(number_text::scan_float(reinterpret_cast<const uint8_t*>("1e"), 2, 1, error)));
    EXPECT_EQ(error, -1);
    Cell t{};
    EXPECT_TRUE(number_text::scan_tuple(reinterpret_cast<const uint8_t*>("1.2.3"), 5, 1, t));
    EXPECT_EQ(show(t), "1.2.3");
    // The form is right, but the part 300 is too large.
    EXPECT_FALSE(number_text::scan_tuple(reinterpret_cast<const uint8_t*>("1.300.3"), 7, 1, t));
}

}  // namespace
}  // namespace kov::testing
