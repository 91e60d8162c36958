// The error matchers' descriptions and comparison.
#include "support/error_matchers.h"

namespace sdk {

// Puts an error into words for a failed test and finds where it departs from the expected one.
// Both halves branch on whether the error is coded, and an empty expected code asks for a plain
// error. errorMismatch returns an empty string exactly when the error matches, and ErrorMatcher
// takes its verdict from that, so a path that finds a difference must leave text behind.
void PrintTo(const Error& error, std::ostream* os) {
  if (const ProviderError* coded = error.asProviderError()) {
    *os << "a ProviderError with code \"" << coded->Code << "\", message \"" << coded->Message
        << "\", temporary " << std::boolalpha << coded->Temporary;
  } else {
    *os << "a plain error \"" << error.text() << "\"";
  }
  if (const Error* cause = error.cause()) {
    *os << ", caused by \"" << cause->text() << "\"";
  } else {
    *os << ", no cause";
  }
}

}  // namespace sdk

namespace testsupport::internal {

std::string errorMismatch(const sdk::Error& got, const ExpectedError& want) {
  std::string differs;
  auto note = [&](bool same, const char* part) {
    if (same) return;
    // The first difference opens with "whose " and later ones follow a comma, as in "whose code
    // differs, temporary flag differs".
    differs += differs.empty() ? "whose " : ", ";
    differs += part;
  };
  const sdk::ProviderError* coded = got.asProviderError();
  if (want.code.empty()) {
    if (coded != nullptr) return "which is a ProviderError";
    note(got.text() == want.message, "text differs");
  } else {
    if (coded == nullptr) return "which is no ProviderError";
    note(coded->Code == want.code, "code differs");
    note(coded->Message == want.message, "message differs");
    // A message that differs makes the text differ too: named once.
    note(coded->Message != want.message || got.text() == want.message, "text differs");
    note(coded->Temporary == want.temporary, "temporary flag differs");
  }
  const sdk::Error* cause = got.cause();
  // Each condition reads as an implication: None fails only if a cause exists, Some only if it is
  // missing or has no text, and Any passes both.
  note(want.cause != Cause::None || cause == nullptr, "cause is there");
  note(want.cause != Cause::Some || (cause != nullptr && !cause->text().empty()),
       "cause is missing or empty");
  return differs;
}

void describeError(const ExpectedError& want, std::ostream* os) {
  if (want.code.empty()) {
    *os << "a plain error \"" << want.message << "\"";
  } else {
    *os << "a ProviderError with code \"" << want.code << "\", message \"" << want.message
        << "\", temporary " << std::boolalpha << want.temporary;
  }
  if (want.cause == Cause::None) *os << ", no cause";
  if (want.cause == Cause::Some) *os << ", caused by an error with a text";
}

}  // namespace testsupport::internal
