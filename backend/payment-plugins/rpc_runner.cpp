// RunRPC: one request envelope in, one provider call, one response envelope out.
#include "rpc_runner.h"

#include <functional>
#include <optional>
#include <utility>

#include "platform/base64.h"
#include "platform/instant.h"
#include "platform/text.h"

namespace plugins {
namespace {

using platform::JsonValue;

// The runner's own fixed responses, in the order in which they can arise.
constexpr sdk::ErrorKind kInvalidRequest{"invalid_request", "请求不是有效 JSON"};
constexpr sdk::ErrorKind kUnsupportedVersion{"unsupported_version", "不支持的支付插件协议版本"};
constexpr sdk::ErrorKind kProviderUnavailable{"provider_unavailable", "支付插件未配置"};
// The code of a failed operation whose error brings no code of its own.
constexpr std::string_view kProviderErrorCode = "provider_error";

constexpr std::string_view kNoRequestRecord = "unexpected end of JSON input";
constexpr std::string_view kUnknownOperation = "unknown payment operation ";
constexpr std::string_view kCannotCompose = "cannot compose the response: ";
constexpr std::string_view kCannotWrite = "cannot write the response: ";

}  // namespace

std::expected<rpcRequest, std::string> readEnvelope(platform::ByteReader& input) {
  rpcRequest request;
  // `request` and `bodyBase64` may fill most of the 2 MiB: the binding only notes which member
  // it chose, and the value is moved out of the member afterwards instead of being copied.
  const JsonValue* requestMember = nullptr;
  const JsonValue* bodyMember = nullptr;
  const platform::JsonField fields[] = {
      {"version", [&](const JsonValue& v) { return platform::readJsonText(v, request.Version); }},
      {"operation",
       [&](const JsonValue& v) { return platform::readJsonText(v, request.Operation); }},
      {"config", [&](const JsonValue& v) { return sdk::readJSON(v, request.Config); }},
      {"request",
       [&](const JsonValue& v) -> std::expected<void, std::string> {
         requestMember = &v;
         return {};
       }},
      {"headers", [&](const JsonValue& v) { return sdk::readJSON(v, request.Headers); }},
      {"bodyBase64",
       [&](const JsonValue& v) -> std::expected<void, std::string> {
         if (v.kind != JsonValue::Kind::String) return platform::readJsonText(v, request.Body);
         bodyMember = &v;
         return {};
       }},
      {"billDate", [&](const JsonValue& v) { return platform::readJsonText(v, request.BillDate); }},
  };
  // Only what the fields read is kept, and each member is bound as soon as it is read, so that
  // repeated members do not pile up: members they ignore, anything nested deeper than a
  // header's values, and more entries than a record may hold could fill the envelope with
  // values that would cost far more memory as a tree than as text.
  std::optional<std::string> bindError;
  const platform::JsonReadOptions keep{
      .keepDepth = 3,
      .keepMember = [&](std::string_view name) { return platform::bindsJsonMember(fields, name); },
      .takeMember =
          [&](std::string name, JsonValue value) {
            if (bindError) return;
            if (auto ok = platform::bindJsonMember(fields, name, value); !ok) {
              bindError = ok.error();
              return;
            }
            // The same address may come back for a later member: each note is used once.
            if (std::exchange(requestMember, nullptr) == &value) request.Request = std::move(value);
            if (std::exchange(bodyMember, nullptr) == &value) request.Body = std::move(value.text);
          },
      .memberEntries = sdk::kMaxRecordEntries,
  };
  auto value = platform::readJsonValue(input, kMaxEnvelopeBytes, keep);
  if (!value) return std::unexpected(value.error());
  if (bindError) return std::unexpected(*bindError);
  // All members are taken; what is left to check is that the envelope is an object (or null).
  if (auto ok = platform::bindJsonObject(*value, fields); !ok) return std::unexpected(ok.error());
  return request;
}

namespace {

rpcResponse failureResponse(const sdk::ErrorKind& kind) {
  return rpcResponse{
      .OK = false, .Code = std::string(kind.Code), .Message = std::string(kind.Message)};
}

// The response for a failed operation: a ProviderError's own non-blank code, else
// "provider_error"; the message is the error's text.
rpcResponse failureResponse(const sdk::Error& error) {
  const sdk::ProviderError* pe = error.asProviderError();
  std::string_view code = pe && !platform::isBlank(pe->Code) ? pe->Code : kProviderErrorCode;
  return rpcResponse{.OK = false, .Code = std::string(code), .Message = error.text()};
}

// Reads the raw `request` member into a record; an absent member fails like empty input.
template <class Record>
sdk::Outcome<Record> readRecord(const std::optional<JsonValue>& raw) {
  if (!raw) return sdk::fail(kNoRequestRecord);
  Record record;
  if (auto ok = sdk::readJSON(*raw, record); !ok) return sdk::fail(ok.error());
  return record;
}

// YYYY-MM-DD, a date that exists, at 00:00:00 UTC.
sdk::Outcome<platform::Instant> parseBillDate(std::string_view text) {
  std::string_view rest = text;
  auto date = platform::readCivilDate(rest);
  if (!date || !rest.empty()) {
    return sdk::fail("billDate " + platform::quoteText(text) + " is not a valid YYYY-MM-DD date");
  }
  return platform::instantFromCivil(*date, 0);
}

// The response to an operation's outcome: its record as the data, or its failure. Only a record
// that cannot be written fails.
template <class Record>
sdk::Outcome<rpcResponse> respond(const sdk::Outcome<Record>& result) {
  if (!result) return failureResponse(result.error());
  platform::JsonWriter data;
  if (auto ok = sdk::writeJSON(data, *result); !ok) {
    return sdk::fail(std::string(kCannotCompose) + ok.error());
  }
  return rpcResponse{.OK = true, .Data = data.text()};
}

// One operation of the envelope: its request read from the envelope, the provider called, the
// outcome answered. The context is never cancelled and has no deadline: the HTTP client's limit
// applies.
using Operation = sdk::Outcome<rpcResponse> (*)(sdk::Provider&, const rpcRequest&);

sdk::Outcome<rpcResponse> validateConfig(sdk::Provider& provider, const rpcRequest& request) {
  auto status = provider.ValidateConfig(request.Config);
  return status ? rpcResponse{.OK = true} : failureResponse(status.error());
}

// The operations that take a request record: CreateOrder, QueryOrder and CloseOrder.
template <class Record, auto method>
sdk::Outcome<rpcResponse> withRecord(sdk::Provider& provider, const rpcRequest& request) {
  auto record = readRecord<Record>(request.Request);
  if (!record) return failureResponse(record.error());
  return respond((provider.*method)(sdk::Context{}, request.Config, *record));
}

sdk::Outcome<rpcResponse> verifyNotification(sdk::Provider& provider, const rpcRequest& request) {
  auto body = platform::decodeBase64(request.Body);
  if (!body) return failureResponse(sdk::Error::plain(body.error()));
  return respond(
      provider.VerifyNotification(sdk::Context{}, request.Config, request.Headers, *body));
}

sdk::Outcome<rpcResponse> downloadTradeBill(sdk::Provider& provider, const rpcRequest& request) {
  auto date = parseBillDate(request.BillDate);
  if (!date) return failureResponse(date.error());
  return respond(provider.DownloadTradeBill(sdk::Context{}, request.Config, *date));
}

struct NamedOperation {
  std::string_view name;
  Operation run;
};

constexpr NamedOperation kOperations[] = {
    {"validate_config", validateConfig},
    {"create_order", withRecord<sdk::CreateRequest, &sdk::Provider::CreateOrder>},
    {"query_order", withRecord<sdk::QueryRequest, &sdk::Provider::QueryOrder>},
    {"close_order", withRecord<sdk::CloseRequest, &sdk::Provider::CloseOrder>},
    {"verify_notification", verifyNotification},
    {"download_trade_bill", downloadTradeBill},
};

sdk::Outcome<rpcResponse> dispatch(sdk::Provider& provider, const rpcRequest& request) {
  for (const NamedOperation& operation : kOperations) {
    if (operation.name == request.Operation) return operation.run(provider, request);
  }
  return failureResponse(sdk::Error::plain(std::string(kUnknownOperation) +
                                           platform::quoteText(request.Operation)));
}

}  // namespace

sdk::Status RunRPC(sdk::Provider* provider, platform::ByteReader& input,
                   platform::ByteWriter& output, void (*requestRead)()) {
  auto request = readEnvelope(input);
  if (requestRead != nullptr) requestRead();
  if (!request) return writeRPC(output, failureResponse(kInvalidRequest));
  if (request->Version != kProtocolVersion) {
    return writeRPC(output, failureResponse(kUnsupportedVersion));
  }
  if (provider == nullptr) return writeRPC(output, failureResponse(kProviderUnavailable));
  auto response = dispatch(*provider, *request);
  if (!response) return sdk::fail(response.error());
  return writeRPC(output, *response);
}

sdk::Status writeRPC(platform::ByteWriter& output, const rpcResponse& response) {
  platform::JsonWriter out;
  out.beginObject();
  out.key("ok");
  out.boolean(response.OK);
  if (!response.Code.empty()) {
    out.key("code");
    out.string(response.Code);
  }
  if (!response.Message.empty()) {
    out.key("message");
    out.string(response.Message);
  }
  if (response.Data) {
    out.key("data");
    out.raw(*response.Data);
  }
  out.endObject();
  std::string text = out.text() + '\n';
  if (auto ok = output.write(text); !ok) return sdk::fail(std::string(kCannotWrite) + ok.error());
  return {};
}

}  // namespace plugins
