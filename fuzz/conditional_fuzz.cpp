// Conditional request evaluation against a plain model of RFC 9110 section 13.2.2
// for a resource with a modification time and no entity tag, fed both
// well-formed validators (so that the model applies) and arbitrary bytes
// (where only the invariants are checked). HTTP dates read back as what was
// written.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/api/files/conditional.hpp"
#include "pkg/http/http_date.hpp"
#include "pkg/http/request_headers.hpp"

namespace {

using varnel::api::Precondition;
using varnel::platform::FileTime;

// Years 0000 to 9999: what four year digits can carry.
constexpr std::int64_t kFirstDate = -62167219200;
// Inclusive: 9999-12-31 23:59:59 UTC. One second more would need a fifth year digit.
constexpr std::int64_t kLastDate = 253402300799;

// Aborting is what makes libFuzzer record the input as a crash. The explicit length is needed
// because a string_view need not end in a null byte.
[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "conditional_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// What one generated header means to the model.
struct Validator {
  // kTags is a well-formed tag list, which cannot match because the resource has no tag. kOpaque
  // is arbitrary bytes whose meaning the model does not try to predict.
  enum Kind { kAbsent, kAny, kTags, kDate, kOpaque } kind = kAbsent;
  // Meaningful for kDate alone, in Unix seconds.
  std::int64_t date = 0;
};

// Writes out the request and modification time, so that a failure can be understood without
// decoding the fuzzer's input.
std::string describe(std::string_view method, const varnel::http::RequestHeaders& headers,
                     FileTime modified) {
  std::string text = std::string(method) + " modified " + std::to_string(modified.seconds) + "." +
                     std::to_string(modified.nanoseconds) + "\n";
  headers.forEach([&](std::string_view name, std::string_view value) {
    text.append(name).append(": ").append(value).append("\n");
  });
  return text;
}

// Adds at most one header and returns what it means. The two must agree in each case, or the model
// would judge a request other than the one sent.
Validator addTagList(FuzzedDataProvider& in, varnel::http::RequestHeaders& headers,
                     std::string_view name) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return {};
    case 1:
      headers.add(name, "*");
      return {Validator::kAny};
    case 2:
      // A strong tag and a list with a weak one take different parsing paths but mean the same to
      // the model.
      headers.add(name, in.ConsumeBool() ? "\"v1\"" : "W/\"v1\", \"v2\"");
      return {Validator::kTags};
    default:
      // These bytes may happen to form a valid list, so they are marked opaque rather than
      // invalid.
      headers.add(name, in.ConsumeRandomLengthString(40));
      return {Validator::kOpaque};
  }
}

// Like addTagList, but for a date. Values close to around are drawn on purpose, because a date
// from the full range would seldom land on the equality edge of the comparisons.
Validator addDate(FuzzedDataProvider& in, varnel::http::RequestHeaders& headers,
                  std::string_view name, std::int64_t around) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return {};
    case 1: {
      // The clamp keeps the date writable: with around at kLastDate, an offset of 2 still gives
      // kLastDate.
      const std::int64_t date = std::clamp(around + in.ConsumeIntegralInRange<std::int64_t>(-2, 2),
                                           kFirstDate, kLastDate);
      headers.add(name, varnel::http::formatHttpDate(date));
      return {Validator::kDate, date};
    }
    case 2: {
      const std::int64_t date = in.ConsumeIntegralInRange(kFirstDate, kLastDate);
      headers.add(name, varnel::http::formatHttpDate(date));
      return {Validator::kDate, date};
    }
    default:
      headers.add(name, in.ConsumeRandomLengthString(40));
      return {Validator::kOpaque};
  }
}

struct Expected {
  Precondition outcome;
  bool rangeAllowed;
};

// RFC 9110 section 13.2.2 steps 1 to 5, and RFC 9110 section 13.1.5 for If-Range.
// Without a modification time there is no Last-Modified to compare with, so
// the date conditions are ignored and an If-Range date cannot match.
Expected model(std::string_view method, bool known, std::int64_t modified, Validator ifMatch,
               Validator ifUnmodifiedSince, Validator ifNoneMatch, Validator ifModifiedSince,
               Validator ifRange) {
  // The method decides between 304 and 412, and whether If-Modified-Since and If-Range count at
  // all.
  const bool getOrHead = method == "GET" || method == "HEAD";
  // A tag list fails for want of a tag to match, while "*" falls through because the resource
  // exists.
  if (ifMatch.kind == Validator::kTags) return {Precondition::kFailed, false};
  // If-Match, when present, takes precedence over this date. Equality passes: with a date of 100,
  // a modification at 100 proceeds and one at 101 fails.
  if (ifMatch.kind == Validator::kAbsent && ifUnmodifiedSince.kind == Validator::kDate && known &&
      modified > ifUnmodifiedSince.date) {
    return {Precondition::kFailed, false};
  }
  if (ifNoneMatch.kind == Validator::kAny) {
    return {getOrHead ? Precondition::kNotModified : Precondition::kFailed, false};
  }
  // A tag list in If-None-Match matches nothing, yet its presence still switches this date off.
  // Here equality means unchanged: modified 100 against date 100 gives 304.
  if (ifNoneMatch.kind == Validator::kAbsent && getOrHead &&
      ifModifiedSince.kind == Validator::kDate && known && modified <= ifModifiedSince.date) {
    return {Precondition::kNotModified, false};
  }
  bool rangeAllowed = true;
  if (getOrHead && ifRange.kind == Validator::kTags) rangeAllowed = false;
  // If-Range wants the exact second, not an order: modified 100 with a date of 101 refuses the
  // range. Nanoseconds play no part, as HTTP dates carry whole seconds.
  if (getOrHead && ifRange.kind == Validator::kDate) {
    rangeAllowed = known && ifRange.date == modified;
  }
  return {Precondition::kProceed, rangeAllowed};
}

// Tests both directions: each date in range survives writing and reading, and whatever the parser
// accepts from random text survives another round trip. Seconds are compared rather than text, so
// an accepted spelling may differ from the written one.
void checkDates(FuzzedDataProvider& in) {
  const std::int64_t seconds = in.ConsumeIntegralInRange(kFirstDate, kLastDate);
  const std::string text = varnel::http::formatHttpDate(seconds);
  if (varnel::http::parseHttpDate(text) != seconds) fail("a written date reads back wrong", text);
  const std::string any = in.ConsumeRandomLengthString(48);
  if (const auto parsed = varnel::http::parseHttpDate(any)) {
    // Checked before formatting, since a year outside four digits could not be written back.
    if (*parsed < kFirstDate || *parsed > kLastDate) fail("date out of range", any);
    const std::string again = varnel::http::formatHttpDate(*parsed);
    if (varnel::http::parseHttpDate(again) != parsed)
      fail("a parsed date does not round-trip", any);
  }
}

}  // namespace

// Each input is decoded by a fixed sequence of draws, so adding or reordering one changes what
// saved inputs mean. The date check goes first, then one request is built, evaluated and compared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 5> kMethods = {"GET", "HEAD", "POST", "PUT",
                                                               "DELETE"};
  FuzzedDataProvider in(data, size);
  checkDates(in);

  // The upper bound is the last index of kMethods and must follow its size.
  const std::string_view method = kMethods[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
  FileTime modified;
  if (in.ConsumeBool()) {
    modified.seconds = in.ConsumeIntegralInRange<std::int64_t>(1, kLastDate);
    modified.nanoseconds = in.ConsumeIntegralInRange<std::int64_t>(0, 999999999);
  }
  const bool known = !modified.unknown();
  // Without a modification time the nearby dates gather around the epoch instead.
  const std::int64_t around = known ? modified.seconds : 0;

  varnel::http::RequestHeaders headers;
  const Validator ifMatch = addTagList(in, headers, "If-Match");
  const Validator ifUnmodifiedSince = addDate(in, headers, "If-Unmodified-Since", around);
  const Validator ifNoneMatch = addTagList(in, headers, "If-None-Match");
  const Validator ifModifiedSince = addDate(in, headers, "If-Modified-Since", around);
  Validator ifRange;
  // Drawn apart from the others because If-Range takes a tag or a date, never "*". Arbitrary bytes
  // still reach it through addDate.
  if (in.ConsumeBool()) {
    ifRange = addDate(in, headers, "If-Range", around);
  } else if (in.ConsumeBool()) {
    headers.add("If-Range", "\"v1\"");
    ifRange = {Validator::kTags};
  }

  const auto result = varnel::api::evaluatePreconditions(method, headers, modified);
  const bool getOrHead = method == "GET" || method == "HEAD";
  // This check and the next two hold whatever the headers contain, so they run before opaque
  // requests are dropped.
  if (result.outcome == Precondition::kNotModified && !getOrHead) {
    fail("304 for a method other than GET and HEAD", describe(method, headers, modified));
  }
  if (result.outcome != Precondition::kProceed && result.rangeAllowed) {
    fail("ranges allowed on a reply without content", describe(method, headers, modified));
  }
  if (varnel::api::notModifiedSince(method, headers, modified) && !getOrHead) {
    fail("If-Modified-Since honoured for a method other than GET and HEAD",
         describe(method, headers, modified));
  }

  // A single opaque header is enough to skip the model, since it could change the outcome of the
  // whole request.
  for (const Validator& v : {ifMatch, ifUnmodifiedSince, ifNoneMatch, ifModifiedSince, ifRange}) {
    if (v.kind == Validator::kOpaque) return 0;
  }
  const Expected expected = model(method, known, modified.seconds, ifMatch, ifUnmodifiedSince,
                                  ifNoneMatch, ifModifiedSince, ifRange);
  // Both fields must agree: a correct outcome with the wrong range decision is a failure too.
  if (result.outcome != expected.outcome || result.rangeAllowed != expected.rangeAllowed) {
    fail("differs from RFC 9110 section 13.2.2", describe(method, headers, modified));
  }
  return 0;
}
