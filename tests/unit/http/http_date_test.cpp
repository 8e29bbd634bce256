/*
 * Checks the conversion between Unix seconds and HTTP date text. Formatting gives one fixed form,
 * which parsing must turn back into the same second. Parsing also takes two older forms, and
 * answers nullopt for text it refuses.
 */
#include "pkg/http/http_date.hpp"

#include <gtest/gtest.h>

namespace varnel::http {
namespace {

constexpr std::int64_t kRfcExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDate, FormatsImfFixdate) {
  struct Case {
    std::int64_t seconds;
    const char* expected;
  };
  // The times sit on edges: the epoch, one second before it, leap days in 2000 and 2024, and the
  // last second of 2099.
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},         {kRfcExample, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"}, {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},        {1709210096, "Thu, 29 Feb 2024 12:34:56 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatHttpDate(c.seconds), c.expected);
    EXPECT_EQ(parseHttpDate(c.expected), c.seconds);
  }
}

TEST(HttpDate, ParsesTheThreeFormsAndRejectsTheRest) {
  // The optional keeps a refusal apart from 0, which is the valid result for 01-Jan-70.
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // Two-digit years 70 and 94 land in the 1900s, and 00 lands in 2000. Letter case is ignored, but
  // a second of 60, a one-digit day in the comma form and a trailing space are refused.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kRfcExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kRfcExample},
      {"Sun Nov  6 08:49:37 1994", kRfcExample},
      {"Sun Nov 06 08:49:37 1994", kRfcExample},
      {"sun, 06 NOV 1994 08:49:37 GMT", kRfcExample},
      {"Mon, 06 Nov 1994 08:49:37 GMT", kRfcExample},  // the day name is not checked
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Thu, 29 Feb 2001 00:00:00 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHttpDate(c.text), c.expected);
  }
}

}  // namespace
}  // namespace varnel::http
