// The provider contract: error values, predefined errors and the JSON forms of the records.
#include "types.h"

#include <utility>

namespace sdk {

// Carries failures and records between the provider and the JSON envelope. An error is a handle to
// an immutable shared node that may hold a cause, so copies are cheap and a chain of causes can be
// compared by node identity. The read functions fill request records from parsed JSON values, and
// the write functions append result records to a writer that the caller owns. Both hand problems
// back as text, and a write that fails midway leaves an unfinished document, so the caller must
// discard that writer.
struct Error::Impl {
  std::string text;
  // The next link of the chain that is() walks; absent at its end.
  std::optional<Error> cause;
  // Set only by provider(), and so absent from an error made by plain() or wrap().
  std::optional<ProviderError> provider;
};

Error Error::plain(std::string text) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::nullopt, std::nullopt}));
}

Error Error::wrap(std::string text, Error cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::move(cause), std::nullopt}));
}

Error Error::provider(ProviderError error) {
  // Built through a non-const pointer because the fields are filled in steps; returning it
  // converts to the const node that all copies then share.
  auto impl = std::make_shared<Impl>();
  impl->text = error.Error();
  // Text and cause must be taken before the move below empties `error`. The cause is copied into
  // the node itself so that is() follows one kind of link, whichever factory made the error.
  impl->cause = error.Cause;
  impl->provider = std::move(error);
  return Error(std::move(impl));
}

const std::string& Error::text() const { return impl_->text; }

// The pointer refers into the shared node, so it is valid only while this error or a copy of it
// lives.
const Error* Error::cause() const { return impl_->cause ? &*impl_->cause : nullptr; }

// Looks at the outermost node only. When a coded error is wrapped by wrap(), this gives null for
// the wrapper, and the RPC runner then answers "provider_error" instead of the inner code; cause()
// still reaches the inner error.
const ProviderError* Error::asProviderError() const {
  return impl_->provider ? &*impl_->provider : nullptr;
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Compares nodes, not texts: a wrap() around ErrOrderNotFound() matches it at the second step,
    // while a new plain() error with the same wording never does.
    if (e->impl_ == target.impl_) return true;
  }
  return false;
}

Error codedError(const ErrorKind& kind, std::optional<Error> cause) {
  return Error::provider(ProviderError{.Code = std::string(kind.Code),
                                       .Message = std::string(kind.Message),
                                       .Temporary = kind.Temporary,
                                       .Cause = std::move(cause)});
}

// Keeps the kind's code and temporary flag but replaces its message, and records no cause.
Error codedError(const ErrorKind& kind, std::string message) {
  return Error::provider(ProviderError{
      .Code = std::string(kind.Code), .Message = std::move(message), .Temporary = kind.Temporary});
}

// Created before main runs, so every use compares against the same values.
namespace {
const Error kOrderNotFound = Error::plain("payment provider order not found");
const Error kOrderNotPaid = Error::plain("payment provider order is not paid");
const Error kTradeBillNotFound = Error::plain("payment provider trade bill not found");
}  // namespace

const Error& ErrOrderNotFound() { return kOrderNotFound; }
const Error& ErrOrderNotPaid() { return kOrderNotPaid; }
const Error& ErrTradeBillNotFound() { return kTradeBillNotFound; }

// An absent key and an empty value look the same to the caller. The view points into `config` and
// must not outlive the entry.
std::string_view configValue(const Config& config, std::string_view key) {
  auto it = config.find(key);
  return it == config.end() ? std::string_view() : std::string_view(it->second);
}

// JSON forms.

using platform::JsonField;
using platform::JsonValue;
using platform::JsonWriter;

namespace {

// The returned reader keeps a reference to `target`, so it may be used only while the record being
// filled exists; the field tables below live no longer than one call.
auto text(std::string& target) {
  return [&target](const JsonValue& v) { return platform::readJsonText(v, target); };
}

}  // namespace

platform::Expected<> readJSON(const JsonValue& value, Instant& out) {
  // Null succeeds and leaves `out` as it was, unlike the Config and Headers readers, which clear
  // it.
  if (value.isNull()) return {};
  if (value.kind != JsonValue::Kind::String) return std::unexpected("expected an RFC 3339 string");
  auto parsed = platform::parseRFC3339(value.text);
  if (!parsed) return std::unexpected(parsed.error());
  out = *parsed;
  return {};
}

// Members are bound straight into `out`, with no temporary record in between, so its content
// should be used only after success.
platform::Expected<> readJSON(const JsonValue& value, CreateRequest& out) {
  const JsonField fields[] = {
      {"MerchantOrderNo", text(out.MerchantOrderNo)},
      {"Description", text(out.Description)},
      {"AmountFen", [&](const JsonValue& v) { return platform::readJsonInt64(v, out.AmountFen); }},
      {"Currency", text(out.Currency)},
      {"ExpiresAt", [&](const JsonValue& v) { return readJSON(v, out.ExpiresAt); }},
      {"NotifyURL", text(out.NotifyURL)},
      {"ReturnURL", text(out.ReturnURL)},
  };
  return platform::bindJsonObject(value, fields);
}

platform::Expected<> readJSON(const JsonValue& value, QueryRequest& out) {
  const JsonField fields[] = {{"MerchantOrderNo", text(out.MerchantOrderNo)}};
  return platform::bindJsonObject(value, fields);
}

platform::Expected<> readJSON(const JsonValue& value, CloseRequest& out) {
  const JsonField fields[] = {{"MerchantOrderNo", text(out.MerchantOrderNo)}};
  return platform::bindJsonObject(value, fields);
}

platform::Expected<> readJSON(const JsonValue& value, Config& out) {
  if (value.isNull()) {
    out.clear();
    return {};
  }
  if (value.kind != JsonValue::Kind::Object) return std::unexpected("expected an object of strings");
  // Collected aside so that a bad member leaves `out` untouched instead of half replaced.
  Config read;
  for (const auto& [name, member] : value.members) {
    if (member.kind != JsonValue::Kind::String && !member.isNull()) {
      return std::unexpected("config member \"" + name + "\" is not a string");
    }
    read[name] = member.text;  // null stores the empty text
  }
  out = std::move(read);
  return {};
}

platform::Expected<> readJSON(const JsonValue& value, Headers& out) {
  if (value.isNull()) {
    out.clear();
    return {};
  }
  if (value.kind != JsonValue::Kind::Object) return std::unexpected("expected an object of string arrays");
  Headers read;
  for (const auto& [name, member] : value.members) {
    std::vector<std::string> values;
    // Even a single header value must come as an array: {"A":["x"]} is read, {"A":"x"} is refused.
    // A null member keeps its name, with an empty list.
    if (member.kind == JsonValue::Kind::Array) {
      for (const JsonValue& item : member.items) {
        std::string v;
        if (auto ok = platform::readJsonText(item, v); !ok) {
          return std::unexpected("header \"" + name + "\": " + ok.error());
        }
        values.push_back(std::move(v));
      }
    } else if (!member.isNull()) {
      return std::unexpected("header \"" + name + "\" is not an array of strings");
    }
    read[name] = std::move(values);
  }
  out = std::move(read);
  return {};
}

// Fails when the instant has no RFC 3339 form. Nothing is written then, but callers have already
// written the key, which is why they return at once without closing the object.
platform::Expected<> writeJSON(JsonWriter& out, const Instant& value) {
  auto text = platform::formatRFC3339(value);
  if (!text) return std::unexpected(text.error());
  out.string(*text);
  return {};
}

platform::Expected<> writeJSON(JsonWriter& out, const Checkout& value) {
  out.beginObject();
  out.key("Mode");
  out.string(value.Mode);
  out.key("Value");
  out.string(value.Value);
  out.key("ExpiresAt");
  if (auto ok = writeJSON(out, value.ExpiresAt); !ok) return ok;
  out.endObject();
  return {};
}

namespace {

// The members of a Result, shared by Result and Notification (which embeds it flat).
platform::Expected<> writeResultMembers(JsonWriter& out, const Result& value) {
  out.key("merchantOrderNo");
  out.string(value.MerchantOrderNo);
  // An empty trade number is left out here, whereas a BillRecord writes it as "".
  if (!value.ProviderTradeNo.empty()) {
    out.key("providerTradeNo");
    out.string(value.ProviderTradeNo);
  }
  out.key("providerStatus");
  out.string(value.ProviderStatus);
  out.key("amountFen");
  out.integer(value.AmountFen);
  out.key("currency");
  out.string(value.Currency);
  out.key("paid");
  out.boolean(value.Paid);
  out.key("closed");
  out.boolean(value.Closed);
  out.key("paidAt");
  return writeJSON(out, value.PaidAt);
}

void writeNotificationResponse(JsonWriter& out, const NotificationResponse& value) {
  out.beginObject();
  out.key("Status");
  out.integer(value.Status);
  out.key("ContentType");
  out.string(value.ContentType);
  out.key("Body");
  out.string(value.Body);
  out.endObject();
}

}  // namespace

platform::Expected<> writeJSON(JsonWriter& out, const Result& value) {
  out.beginObject();
  if (auto ok = writeResultMembers(out, value); !ok) return ok;
  out.endObject();
  return {};
}

platform::Expected<> writeJSON(JsonWriter& out, const Notification& value) {
  out.beginObject();
  out.key("eventId");
  out.string(value.EventID);
  if (auto ok = writeResultMembers(out, value.result); !ok) return ok;
  out.endObject();
  return {};
}

platform::Expected<> writeJSON(JsonWriter& out, const BillRecord& value) {
  out.beginObject();
  out.key("MerchantOrderNo");
  out.string(value.MerchantOrderNo);
  out.key("ProviderTradeNo");
  out.string(value.ProviderTradeNo);
  out.key("ProviderStatus");
  out.string(value.ProviderStatus);
  out.key("AmountFen");
  out.integer(value.AmountFen);
  out.key("Currency");
  out.string(value.Currency);
  out.key("PaidAt");
  if (auto ok = writeJSON(out, value.PaidAt); !ok) return ok;
  out.endObject();
  return {};
}

platform::Expected<> writeJSON(JsonWriter& out, const BillList& value) {
  // An absent list and an empty one stay distinct in the output: null for the first, [] for the
  // second.
  if (!value) {
    out.null();
    return {};
  }
  out.beginArray();
  for (const BillRecord& record : *value) {
    if (auto ok = writeJSON(out, record); !ok) return ok;
  }
  out.endArray();
  return {};
}

platform::Expected<> writeJSON(JsonWriter& out, const Descriptor& value) {
  out.beginObject();
  out.key("id");
  out.string(value.ID);
  out.key("pluginId");
  out.string(value.PluginID);
  if (!value.PluginVersion.empty()) {
    out.key("pluginVersion");
    out.string(value.PluginVersion);
  }
  out.key("name");
  out.string(value.Name);
  out.key("icon");
  out.string(value.Icon);
  out.key("checkoutMode");
  out.string(value.CheckoutMode);
  // Unlike a bill list, absent and empty are treated alike here: the key is left out for both.
  if (value.IdentityFields && !value.IdentityFields->empty()) {
    out.key("identityFields");
    out.beginArray();
    for (const std::string& field : *value.IdentityFields) out.string(field);
    out.endArray();
  }
  out.key("notificationSuccess");
  writeNotificationResponse(out, value.NotificationSuccess);
  out.key("notificationFailure");
  writeNotificationResponse(out, value.NotificationFailure);
  out.endObject();
  return {};
}

}  // namespace sdk
