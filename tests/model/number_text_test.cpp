/*
 * Checks that FixedText rounds to the given number of decimals and that ShortestText gives the
 * shortest text that reads back as the same double. AppendFixed must add exactly FixedText's
 * output after existing content. NaN and infinity give "--" in both forms.
 */
#include "model/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora {
namespace {

TEST(NumberText, FixedAndShortestTexts) {
  struct Case {
    double value;
    int decimals;
    const char* fixed;
    const char* shortest;
  };
  const Case cases[] = {
      {12.345, 2, "12.35", "12.345"},  // 12.345 is stored as 12.3450000000000006...
      {-0.5, 1, "-0.5", "-0.5"},
      {1.0 / 3.0, 3, "0.333", "0.3333333333333333"},
      {230.0, 1, "230.0", "230"},
      {1e20, 0, "100000000000000000000", "1e+20"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "--", "--"},
      {std::numeric_limits<double>::infinity(), 2, "--", "--"},
  };
  // Traced by the fixed text, because NaN and infinity share "--" as the trace label.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixed);
    EXPECT_EQ(FixedText(c.value, c.decimals), c.fixed);
    EXPECT_EQ(ShortestText(c.value), c.shortest);
    std::string appended = "x=";
    AppendFixed(appended, c.value, c.decimals);
    // Starting from "x=" shows that AppendFixed keeps what the string already held.
    EXPECT_EQ(appended, std::string("x=") + c.fixed);
  }
}

}  // namespace
}  // namespace velmora
