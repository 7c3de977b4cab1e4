/*
 * Runs ParseConnectionParameter over a table of texts, one test a row: leading white space and a
 * single sign are accepted, decimal digits count up to the first other character, no digits give
 * 0, and a value outside int32_t stops at the nearer limit.
 */
#include "connection_parameter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

namespace {

struct Case {
  const char* text;
  int32_t value;
};

class ConnectionParameter : public testing::TestWithParam<Case> {};

TEST_P(ConnectionParameter, ConvertsLikeAtoiAndSaturates) {
  EXPECT_EQ(ParseConnectionParameter(GetParam().text), GetParam().value) << GetParam().text;
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The rows at 2147483648 and -2147483649 lie one step past the limits. "0x1F" gives 0 because
// reading ends at the x.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionParameter,
                         testing::Values(Case{"42", 42}, Case{"  42", 42}, Case{"\t\n\v\f\r 9", 9},
                                         Case{"+7", 7}, Case{"-1", -1}, Case{"12abc", 12},
                                         Case{"abc", 0}, Case{"", 0}, Case{"-", 0}, Case{"+-3", 0},
                                         Case{" - 3", 0}, Case{"0x1F", 0}, Case{"007", 7},
                                         Case{"2147483647", kMax}, Case{"2147483648", kMax},
                                         Case{"-2147483648", kMin}, Case{"-2147483649", kMin},
                                         Case{"99999999999999999999999", kMax},
                                         Case{"-99999999999999999999", kMin}),
                         [](const testing::TestParamInfo<Case>& info) {
                           // The text with every character that is no letter or digit as "_",
                           // after the row number, which keeps the names apart.
                           std::string name = "Row" + std::to_string(info.index) + "_";
                           // GoogleTest wants unique names of letters, digits and underscores:
                           // "+7", at index 3, becomes Row3__7. The cast matters because isalnum
                           // is undefined for negative char values.
                           for (const char* c = info.param.text; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
