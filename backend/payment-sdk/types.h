// The provider contract: records, Config, errors, the Provider interface and their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/expected.h"
#include "platform/instant.h"
#include "platform/json.h"

namespace sdk {

using platform::Context;
using platform::Instant;

struct ProviderError;

// An error value: a text, an optional cause, and an identity. Copies share the identity, so
// the predefined errors can be recognised through a chain of causes.
class Error {
 public:
  // A plain message.
  static Error plain(std::string text);
  // A message that wraps a cause (the "%w" of a message; the caller composes the text).
  static Error wrap(std::string text, Error cause);
  // A ProviderError; its text is Message, or Code when Message is empty.
  static Error provider(ProviderError error);

  const std::string& text() const;
  // The wrapped error, if any (a ProviderError's Cause included).
  const Error* cause() const;
  // The ProviderError when this error itself is one; causes are not looked at.
  const ProviderError* asProviderError() const;
  // True when this error, or any error reached through causes, is `target` itself.
  bool is(const Error& target) const;

 private:
  struct Impl;
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// An error that a provider reports with a machine-readable code.
struct ProviderError {
  std::string Code;
  std::string Message;
  bool Temporary = false;
  std::optional<sdk::Error> Cause;

  // Message when not empty, otherwise Code.
  const std::string& Error() const { return Message.empty() ? Code : Message; }
  const std::optional<sdk::Error>& Unwrap() const { return Cause; }
};

// A result or the error that replaced it.
template <class T>
using Outcome = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// One coded failure as a module lists it: its code, its whole fixed message and whether a later
// try may succeed. Each module keeps its own as constexpr data, each written once.
struct ErrorKind {
  std::string_view Code;
  std::string_view Message;
  bool Temporary = false;
};

// The ProviderError of a listed failure: its code, fixed message and flag, with the cause if any.
Error codedError(const ErrorKind& kind, std::optional<Error> cause = std::nullopt);
// The same with a message composed for this one report (the fixed one completed with a value,
// or a text the gateway gave) in place of the fixed one.
Error codedError(const ErrorKind& kind, std::string message);

// The one way a failure is returned, whatever it is made of:

// an error already made, passed up as it is;
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// a plain message;
inline std::unexpected<Error> fail(std::string_view message) {
  return fail(Error::plain(std::string(message)));
}

// `prefix` followed by the text of the error it wraps;
inline std::unexpected<Error> fail(std::string_view prefix, Error cause) {
  std::string text = std::string(prefix) + cause.text();
  return fail(Error::wrap(std::move(text), std::move(cause)));
}

// a listed failure, with its cause if any, or with a message composed for this one report.
inline std::unexpected<Error> fail(const ErrorKind& kind, std::optional<Error> cause = std::nullopt) {
  return fail(codedError(kind, std::move(cause)));
}
inline std::unexpected<Error> fail(const ErrorKind& kind, std::string message) {
  return fail(codedError(kind, std::move(message)));
}

// Predefined errors, compared by identity.
const Error& ErrOrderNotFound();
const Error& ErrOrderNotPaid();
const Error& ErrTradeBillNotFound();

// One merchant account's provider configuration; an absent key reads as empty text.
using Config = std::map<std::string, std::string, std::less<>>;
// Reads a configuration value, empty when absent.
std::string_view configValue(const Config& config, std::string_view key);

// HTTP headers of a forwarded notification, names exactly as sent.
using Headers = std::map<std::string, std::vector<std::string>, std::less<>>;

// The host's order to create a payment.
struct CreateRequest {
  std::string MerchantOrderNo;
  std::string Description;
  int64_t AmountFen = 0;
  std::string Currency;
  Instant ExpiresAt;
  std::string NotifyURL;
  std::string ReturnURL;
  bool operator==(const CreateRequest&) const = default;
};

struct QueryRequest {
  std::string MerchantOrderNo;
  bool operator==(const QueryRequest&) const = default;
};

struct CloseRequest {
  std::string MerchantOrderNo;
  bool operator==(const CloseRequest&) const = default;
};

// How the payer is sent to pay: "redirect" to a URL or "qr_code" content.
struct Checkout {
  std::string Mode;
  std::string Value;
  Instant ExpiresAt;
  bool operator==(const Checkout&) const = default;
};

// The state of one order at the provider.
struct Result {
  std::string MerchantOrderNo;
  std::string ProviderTradeNo;
  std::string ProviderStatus;
  int64_t AmountFen = 0;
  std::string Currency;
  bool Paid = false;
  bool Closed = false;
  Instant PaidAt;
  bool operator==(const Result&) const = default;
};

// A verified payment notification: its event id and the order's state.
struct Notification {
  std::string EventID;
  Result result;
  bool operator==(const Notification&) const = default;
};

// One line of a trade bill.
struct BillRecord {
  std::string MerchantOrderNo;
  std::string ProviderTradeNo;
  std::string ProviderStatus;
  int64_t AmountFen = 0;
  std::string Currency;
  Instant PaidAt;
  bool operator==(const BillRecord&) const = default;
};

// An HTTP reply the host gives to the gateway's notification call.
struct NotificationResponse {
  int Status = 0;
  std::string ContentType;
  std::string Body;
};

// A provider's self-description.
struct Descriptor {
  std::string ID;
  std::string PluginID;
  std::string PluginVersion;
  std::string Name;
  std::string Icon;
  std::string CheckoutMode;
  std::optional<std::vector<std::string>> IdentityFields;
  NotificationResponse NotificationSuccess;
  NotificationResponse NotificationFailure;
};

using BillList = std::optional<std::vector<BillRecord>>;

// The interface every payment provider implements.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual Outcome<Result> CloseOrder(const Context& ctx, const Config& config,
                                     const CloseRequest& request) = 0;
  virtual Outcome<Checkout> CreateOrder(const Context& ctx, const Config& config,
                                        const CreateRequest& request) = 0;
  virtual sdk::Descriptor Descriptor() const = 0;
  virtual Outcome<BillList> DownloadTradeBill(const Context& ctx, const Config& config,
                                              const Instant& billDate) = 0;
  virtual Outcome<Result> QueryOrder(const Context& ctx, const Config& config,
                                     const QueryRequest& request) = 0;
  virtual Status ValidateConfig(const Config& config) = 0;
  virtual Outcome<Notification> VerifyNotification(const Context& ctx, const Config& config,
                                                   const Headers& headers,
                                                   std::string_view body) = 0;
};

// JSON forms. Reading follows the contract's rules (names exact then without regard to case,
// unknown members ignored, null leaves a field as it is, wrong types fail the whole read,
// later duplicates win); the error text is the reader's description of the fault.
platform::Expected<> readJSON(const platform::JsonValue& value, CreateRequest& out);
platform::Expected<> readJSON(const platform::JsonValue& value, QueryRequest& out);
platform::Expected<> readJSON(const platform::JsonValue& value, CloseRequest& out);
platform::Expected<> readJSON(const platform::JsonValue& value, Instant& out);
platform::Expected<> readJSON(const platform::JsonValue& value, Config& out);
platform::Expected<> readJSON(const platform::JsonValue& value, Headers& out);
// The most entries that an envelope may bring into one record: settings of a Config, values
// of Headers in all (a header without values counts as one), members of a request record and
// of the objects in it. An envelope that holds more is not read, so that no record read from
// it costs more memory than that.
inline constexpr size_t kMaxRecordEntries = 10000;

// Writing fails only for an instant whose year lies outside 0..9999.
platform::Expected<> writeJSON(platform::JsonWriter& out, const Instant& value);
platform::Expected<> writeJSON(platform::JsonWriter& out, const Checkout& value);
platform::Expected<> writeJSON(platform::JsonWriter& out, const Result& value);
platform::Expected<> writeJSON(platform::JsonWriter& out, const Notification& value);
platform::Expected<> writeJSON(platform::JsonWriter& out, const BillRecord& value);
platform::Expected<> writeJSON(platform::JsonWriter& out, const BillList& value);
platform::Expected<> writeJSON(platform::JsonWriter& out, const Descriptor& value);

}  // namespace sdk
