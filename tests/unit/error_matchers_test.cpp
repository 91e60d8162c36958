// Tests of the error matchers of tests/support: each part of an error can make them refuse it,
// and the refusal names what differs.
#include "support/error_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ::testing::Matcher;
using testsupport::Cause;
using testsupport::PlainErrorIs;
using testsupport::ProviderErrorIs;

// Has all four parts set, including a cause, so a case can make one part differ while the others
// still match.
const sdk::Error kCoded = sdk::Error::provider(
    {"epay_http_error", "易支付 HTTP 状态异常: 503", true, sdk::Error::plain("connection reset")});
// Has neither a code nor a cause, for the cases where a matcher expects more than the error holds.
const sdk::Error kPlain = sdk::Error::plain("易支付下单参数无效");

// One error, one matcher and the exact explanation expected. Both matcher kinds are converted to
// the same Matcher type, which lets them share a table.
struct MatchCase {
  const char* name;
  sdk::Error error;
  Matcher<const sdk::Error&> matcher;
  std::string explanation;  // empty: the error matches
};

TEST(ErrorMatchers, RefuseEachPartThatDiffersAndSayWhich) {
  // Leaving out the cause argument accepts an error with or without one, while Some and None each
  // demand their state. When several parts differ, the explanation names them in a fixed order:
  // code, message, temporary flag. The shortened plain text shows that the whole text is compared,
  // not just its beginning.
  const MatchCase cases[] = {
      {"coded, all parts", kCoded,
       ProviderErrorIs("epay_http_error", "易支付 HTTP 状态异常: 503", true, Cause::Some), ""},
      {"coded, cause not asked", kCoded,
       ProviderErrorIs("epay_http_error", "易支付 HTTP 状态异常: 503", true), ""},
      {"other code", kCoded,
       ProviderErrorIs("epay_transport_error", "易支付 HTTP 状态异常: 503", true),
       "whose code differs"},
      {"other message", kCoded,
       ProviderErrorIs("epay_http_error", "易支付 HTTP 状态异常: 502", true),
       "whose message differs"},
      {"other temporary flag", kCoded,
       ProviderErrorIs("epay_http_error", "易支付 HTTP 状态异常: 503", false),
       "whose temporary flag differs"},
      {"cause where none is expected", kCoded,
       ProviderErrorIs("epay_http_error", "易支付 HTTP 状态异常: 503", true, Cause::None),
       "whose cause is there"},
      {"several parts", kCoded, ProviderErrorIs("x", "y", false),
       "whose code differs, message differs, temporary flag differs"},
      {"coded where plain is expected", kCoded, PlainErrorIs("易支付 HTTP 状态异常: 503"),
       "which is a ProviderError"},
      {"plain", kPlain, PlainErrorIs("易支付下单参数无效", Cause::None), ""},
      {"plain, other text", kPlain, PlainErrorIs("易支付下单参数"), "whose text differs"},
      {"plain without the expected cause", kPlain, PlainErrorIs("易支付下单参数无效", Cause::Some),
       "whose cause is missing or empty"},
      {"plain where coded is expected", kPlain,
       ProviderErrorIs("provider_error", "易支付下单参数无效", false), "which is no ProviderError"},
  };
  // The listener is new for each case because it collects text, and an explanation left from the
  // case before would spoil the comparison.
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::StringMatchResultListener listener;
    // An empty expected explanation stands for a match, so the result and the text are checked
    // against the same field.
    EXPECT_EQ(c.matcher.MatchAndExplain(c.error, &listener), c.explanation.empty());
    EXPECT_EQ(listener.str(), c.explanation);
  }
}

// The same matcher must work on an Outcome, a Status and an optional error, so that tests can pass
// a result directly without taking the error out first.
TEST(ErrorMatchers, TakeOutcomesAndOptionalsAndRefuseThoseWithoutAnError) {
  const sdk::Outcome<int> failed = std::unexpected(kPlain);
  const sdk::Outcome<int> value = 7;
  const sdk::Status status = std::unexpected(kPlain);
  const std::optional<sdk::Error> set = kPlain;
  const std::optional<sdk::Error> unset;

  EXPECT_THAT(failed, PlainErrorIs("易支付下单参数无效"));
  EXPECT_THAT(status, PlainErrorIs("易支付下单参数无效"));
  EXPECT_THAT(set, PlainErrorIs("易支付下单参数无效"));
  // The description leaves the cause out when the matcher was not asked about it.
  EXPECT_EQ(::testing::DescribeMatcher<sdk::Outcome<int>>(PlainErrorIs("a")),
            "is a plain error \"a\"");
  ::testing::StringMatchResultListener listener;
  // ExplainMatchResult returns the verdict without failing the test, which allows the refusal of a
  // successful outcome to be checked together with its wording.
  EXPECT_FALSE(::testing::ExplainMatchResult(PlainErrorIs("a"), value, &listener));
  EXPECT_EQ(listener.str(), "which holds no error");
  // An unset optional must be refused without reading the error it does not hold.
  EXPECT_THAT(unset, ::testing::Not(PlainErrorIs("易支付下单参数无效")));
}

// A failed assertion shows the printed error beside the matcher's description, so both use the
// same wording and differences are easy to spot.
TEST(ErrorMatchers, FailureMessagesShowTheErrorThatCame) {
  EXPECT_EQ(::testing::PrintToString(kCoded),
            "a ProviderError with code \"epay_http_error\", message \"易支付 HTTP 状态异常: 503\", "
            "temporary true, caused by \"connection reset\"");
  // A failed Outcome prints as the error inside it.
  EXPECT_EQ(::testing::PrintToString(sdk::Outcome<int>(std::unexpected(kPlain))),
            "a plain error \"易支付下单参数无效\", no cause");
  // The negated form is what a failing Not(...) assertion prints.
  EXPECT_EQ(::testing::DescribeMatcher<sdk::Error>(ProviderErrorIs("c", "m", false, Cause::None),
                                                   /*negation=*/true),
            "is not a ProviderError with code \"c\", message \"m\", temporary false, no cause");
}

}  // namespace
