/*
 * Checks how conditional request headers turn into a verdict for a file with a known modification
 * time: proceed, not modified or failed, plus whether a Range header may still be honoured. Each
 * table row becomes a header set through headersOf() and goes to evaluatePreconditions() with the
 * fixed time kModified. The later tests pass the epoch as an unknown time, and exercise
 * notModifiedSince(), the narrower check that looks at If-Modified-Since alone.
 */
#include "pkg/api/files/conditional.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace varnel::api {
namespace {

// Sun, 06 Nov 1994 08:49:37 GMT, with a fraction the header dates cannot carry.
constexpr platform::FileTime kModified{784111777, 500000000};
// The three dates sit on the second of kModified and one second to either side. kModified is half
// a second past kAtModified, so a comparison that kept the fraction would call the file newer than
// its own Last-Modified date and the "equal" rows would fail.
constexpr const char* kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

using Fields = std::initializer_list<std::pair<const char*, const char*>>;

// Adds the fields in the order given. The list only has to live until the call returns, which a
// braced argument does.
http::RequestHeaders headersOf(Fields fields) {
  http::RequestHeaders headers;
  for (const auto& [name, value] : fields) headers.add(name, value);
  return headers;
}

struct ConditionalCase {
  const char* label;
  const char* method;
  // An initializer_list does not own its elements. Bracing it directly inside the cases array
  // keeps the backing array alive as long as that array; filling it from a temporary list in a
  // separate assignment would leave it dangling.
  Fields fields;
  Precondition outcome;
  bool rangeAllowed;
};

TEST(EvaluatePreconditions, FollowsRfc7232Order) {
  constexpr auto kProceed = Precondition::kProceed;
  constexpr auto kNotModified = Precondition::kNotModified;
  constexpr auto kFailed = Precondition::kFailed;
  // Rows that combine two headers pin the precedence. With If-Match "*" and an If-Unmodified-Since
  // date one second too early, the date alone would give kFailed, but the outcome is kProceed
  // because the matching If-Match settles the question first.
  const ConditionalCase cases[] = {
      {"no conditions", "GET", {}, kProceed, true},
      // If-Match: without an entity tag only "*" can match.
      {"if-match star", "GET", {{"If-Match", "*"}}, kProceed, true},
      {"if-match tag", "GET", {{"If-Match", "\"abc\""}}, kFailed, false},
      {"if-match star after a tag", "GET", {{"If-Match", "\"abc\", *"}}, kProceed, true},
      {"if-match malformed", "GET", {{"If-Match", "abc"}}, kFailed, false},
      {"if-match wins over if-unmodified-since",
       "GET",
       {{"If-Match", "*"}, {"If-Unmodified-Since", kBefore}},
       kProceed,
       true},
      // If-Unmodified-Since, in whole seconds.
      {"unmodified since, equal", "PUT", {{"If-Unmodified-Since", kAtModified}}, kProceed, true},
      {"unmodified since, later", "GET", {{"If-Unmodified-Since", kAfter}}, kProceed, true},
      {"unmodified since, earlier", "GET", {{"If-Unmodified-Since", kBefore}}, kFailed, false},
      {"unmodified since, bad date", "GET", {{"If-Unmodified-Since", "yesterday"}}, kProceed, true},
      // If-None-Match: "*" matches any current representation.
      {"none-match star on GET", "GET", {{"If-None-Match", "*"}}, kNotModified, false},
      {"none-match star on HEAD", "HEAD", {{"If-None-Match", "*"}}, kNotModified, false},
      {"none-match star on POST", "POST", {{"If-None-Match", "*"}}, kFailed, false},
      {"none-match tag", "GET", {{"If-None-Match", "\"abc\""}}, kProceed, true},
      {"none-match tag overrides modified-since",
       "GET",
       {{"If-None-Match", "W/\"abc\""}, {"If-Modified-Since", kAfter}},
       kProceed,
       true},
      {"if-unmodified-since fails before if-none-match",
       "GET",
       {{"If-Unmodified-Since", kBefore}, {"If-None-Match", "*"}},
       kFailed,
       false},
      // If-Modified-Since, GET and HEAD only.
      {"modified since, equal", "GET", {{"If-Modified-Since", kAtModified}}, kNotModified, false},
      {"modified since, later", "HEAD", {{"If-Modified-Since", kAfter}}, kNotModified, false},
      {"modified since, earlier", "GET", {{"If-Modified-Since", kBefore}}, kProceed, true},
      {"modified since on POST", "POST", {{"If-Modified-Since", kAfter}}, kProceed, true},
      {"modified since, rfc 850 date",
       "GET",
       {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}},
       kNotModified,
       false},
      {"modified since, bad date", "GET", {{"If-Modified-Since", "soon"}}, kProceed, true},
      // If-Range: a date must equal the modification time; a tag never matches.
      {"if-range equal date", "GET", {{"If-Range", kAtModified}}, kProceed, true},
      {"if-range later date", "GET", {{"If-Range", kAfter}}, kProceed, false},
      {"if-range tag", "GET", {{"If-Range", "\"abc\""}}, kProceed, false},
      {"if-range garbage", "GET", {{"If-Range", "whenever"}}, kProceed, false},
      {"if-range on POST", "POST", {{"If-Range", kAfter}}, kProceed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const PreconditionResult result =
        evaluatePreconditions(c.method, headersOf(c.fields), kModified);
    EXPECT_EQ(result.outcome, c.outcome);
    // The range flag is compared only when the request proceeds, since the other two outcomes send
    // no file content. The false values in the kNotModified and kFailed rows are therefore never
    // checked.
    if (result.outcome == Precondition::kProceed) {
      EXPECT_EQ(result.rangeAllowed, c.rangeAllowed);
    }
  }
}

// A time of zero seconds means the modification time is not known, so date conditions have nothing
// to be compared with.
TEST(EvaluatePreconditions, DatesAreIgnoredForAnUnknownModificationTime) {
  const platform::FileTime epoch{0, 0};
  // The 1994 date is later than the epoch, so a plain comparison would answer kNotModified here.
  EXPECT_EQ(evaluatePreconditions("GET", headersOf({{"If-Modified-Since", kAfter}}), epoch).outcome,
            Precondition::kProceed);
  EXPECT_EQ(
      evaluatePreconditions("GET", headersOf({{"If-Unmodified-Since", kBefore}}), epoch).outcome,
      Precondition::kProceed);
  EXPECT_FALSE(notModifiedSince("GET", headersOf({{"If-Modified-Since", kAfter}}), epoch));
  // No Last-Modified went out, so even the epoch's own date is no validator.
  EXPECT_FALSE(evaluatePreconditions(
                   "GET", headersOf({{"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}}), epoch)
                   .rangeAllowed);
}

TEST(NotModifiedSince, ConsidersOnlyIfModifiedSinceOnGetAndHead) {
  EXPECT_TRUE(notModifiedSince("GET", headersOf({{"If-Modified-Since", kAtModified}}), kModified));
  EXPECT_FALSE(notModifiedSince("GET", headersOf({{"If-Modified-Since", kBefore}}), kModified));
  EXPECT_FALSE(notModifiedSince("POST", headersOf({{"If-Modified-Since", kAfter}}), kModified));
  // The same header makes evaluatePreconditions() answer kNotModified for a GET; this function
  // does not look at it.
  EXPECT_FALSE(notModifiedSince("GET", headersOf({{"If-None-Match", "*"}}), kModified));
}

}  // namespace
}  // namespace varnel::api
