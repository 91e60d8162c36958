// gMock matchers for the plug-in's error values, coded (ProviderError) and plain, and the
// printer that shows such an error in a failure message.
#pragma once

#include <gmock/gmock.h>

#include <expected>
#include <optional>
#include <ostream>
#include <string>

#include "payment-sdk/types.h"

namespace sdk {

// Shows an error as a test failure names it: kind, code, message or text, temporary flag, cause.
void PrintTo(const Error& error, std::ostream* os);

template <class T>
void PrintTo(const std::expected<T, Error>& outcome, std::ostream* os) {
  if (outcome) {
    *os << "a value";
  } else {
    PrintTo(outcome.error(), os);
  }
}

}  // namespace sdk

namespace testsupport {

// What an expected error says about its cause.
enum class Cause { Any, None, Some };

namespace internal {

// The error that a test holds: an Error itself, a failed Outcome or Status, or a set optional.
inline const sdk::Error* heldError(const sdk::Error& error) { return &error; }
inline const sdk::Error* heldError(const std::optional<sdk::Error>& error) {
  return error ? &*error : nullptr;
}
template <class T>
const sdk::Error* heldError(const std::expected<T, sdk::Error>& outcome) {
  return outcome ? nullptr : &outcome.error();
}

// An expected error: a ProviderError (its code not empty) or a plain error.
struct ExpectedError {
  std::string code;
  std::string message;
  bool temporary = false;
  Cause cause = Cause::Any;
};

// Why `got` is not the expected error: the parts that differ, or empty when it is.
std::string errorMismatch(const sdk::Error& got, const ExpectedError& want);
// The expected error as a noun phrase: "a ProviderError with code ...".
void describeError(const ExpectedError& want, std::ostream* os);

class ErrorMatcher {
 public:
  explicit ErrorMatcher(ExpectedError want) : want_(std::move(want)) {}

  template <class T>
  bool MatchAndExplain(const T& value, ::testing::MatchResultListener* listener) const {
    const sdk::Error* got = heldError(value);
    if (got == nullptr) {
      *listener << "which holds no error";
      return false;
    }
    const std::string mismatch = errorMismatch(*got, want_);
    *listener << mismatch;
    return mismatch.empty();
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is ";
    describeError(want_, os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is not ";
    describeError(want_, os);
  }

 private:
  ExpectedError want_;
};

}  // namespace internal

// Matches an error (an sdk::Error, a failed Outcome or Status, a set optional) that is a
// ProviderError with this code, message and temporary flag, whose text is the message.
inline ::testing::PolymorphicMatcher<internal::ErrorMatcher> ProviderErrorIs(
    std::string code, std::string message, bool temporary, Cause cause = Cause::Any) {
  return ::testing::MakePolymorphicMatcher(
      internal::ErrorMatcher({std::move(code), std::move(message), temporary, cause}));
}

// Matches an error that is no ProviderError and has this text.
inline ::testing::PolymorphicMatcher<internal::ErrorMatcher> PlainErrorIs(
    std::string text, Cause cause = Cause::Any) {
  return ::testing::MakePolymorphicMatcher(
      internal::ErrorMatcher({"", std::move(text), false, cause}));
}

}  // namespace testsupport
