// RunRPC: one request envelope in, one provider call, one response envelope out.
#include "rpc_runner.h"

#include <functional>
#include <optional>
#include <utility>

#include "platform/base64.h"
#include "platform/text.h"

namespace plugins {
namespace {

using platform::JsonValue;

constexpr std::string_view kInvalidRequestMessage = "请求不是有效 JSON";
constexpr std::string_view kUnsupportedVersionMessage = "不支持的支付插件协议版本";
constexpr std::string_view kProviderUnavailableMessage = "支付插件未配置";

// The request envelope; `Request` keeps the raw member, absent when it was not sent.
struct rpcRequest {
  std::string Version;
  std::string Operation;
  sdk::Config Config;
  std::optional<JsonValue> Request;
  sdk::Headers Headers;
  std::string Body;
  std::string BillDate;
};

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

rpcResponse failure(std::string_view code, std::string_view message) {
  return rpcResponse{.OK = false, .Code = std::string(code), .Message = std::string(message)};
}

// The response for a failed operation: a ProviderError's own non-blank code, else
// "provider_error"; the message is the error's text.
rpcResponse failure(const sdk::Error& error) {
  const sdk::ProviderError* pe = error.asProviderError();
  std::string code = pe && !platform::isBlank(pe->Code) ? pe->Code : "provider_error";
  return rpcResponse{.OK = false, .Code = std::move(code), .Message = error.text()};
}

// Reads the raw `request` member into a record; an absent member fails like empty input.
template <class Record>
sdk::Outcome<Record> readRecord(const std::optional<JsonValue>& raw) {
  if (!raw) return std::unexpected(sdk::Error::plain("unexpected end of JSON input"));
  Record record;
  if (auto ok = sdk::readJSON(*raw, record); !ok) {
    return std::unexpected(sdk::Error::plain(ok.error()));
  }
  return record;
}

// YYYY-MM-DD, a date that exists, at 00:00:00 UTC.
sdk::Outcome<platform::Instant> parseBillDate(std::string_view text) {
  auto bad = [&] {
    return std::unexpected(sdk::Error::plain("billDate " + platform::quoteText(text) +
                                             " is not a valid YYYY-MM-DD date"));
  };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad();
  auto digits = [&](size_t from, size_t count, int& out) {
    out = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day;
  if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day)) return bad();
  if (!platform::isValidDate(year, month, day)) return bad();
  return platform::instantFromCivil(platform::CivilTime{.year = year, .month = month, .day = day},
                                    0);
}

// Writes a successful result record as the response's data.
template <class Record>
rpcResponse success(const sdk::Outcome<Record>& result, std::optional<sdk::Error>& composeError) {
  if (!result) return failure(result.error());
  platform::JsonWriter data;
  if (auto ok = sdk::writeJSON(data, *result); !ok) {
    composeError = sdk::Error::plain("cannot compose the response: " + ok.error());
    return {};
  }
  return rpcResponse{.OK = true, .Data = data.text()};
}

rpcResponse dispatch(sdk::Provider& provider, const rpcRequest& request,
                     std::optional<sdk::Error>& composeError) {
  const sdk::Context ctx;  // never cancelled, no deadline: the HTTP client's limit applies
  const std::string& op = request.Operation;
  if (op == "validate_config") {
    auto status = provider.ValidateConfig(request.Config);
    return status ? rpcResponse{.OK = true} : failure(status.error());
  }
  if (op == "create_order") {
    auto record = readRecord<sdk::CreateRequest>(request.Request);
    if (!record) return failure(record.error());
    return success(provider.CreateOrder(ctx, request.Config, *record), composeError);
  }
  if (op == "query_order") {
    auto record = readRecord<sdk::QueryRequest>(request.Request);
    if (!record) return failure(record.error());
    return success(provider.QueryOrder(ctx, request.Config, *record), composeError);
  }
  if (op == "close_order") {
    auto record = readRecord<sdk::CloseRequest>(request.Request);
    if (!record) return failure(record.error());
    return success(provider.CloseOrder(ctx, request.Config, *record), composeError);
  }
  if (op == "verify_notification") {
    auto body = platform::decodeBase64(request.Body);
    if (!body) return failure(sdk::Error::plain(body.error()));
    return success(provider.VerifyNotification(ctx, request.Config, request.Headers, *body),
                   composeError);
  }
  if (op == "download_trade_bill") {
    auto date = parseBillDate(request.BillDate);
    if (!date) return failure(date.error());
    return success(provider.DownloadTradeBill(ctx, request.Config, *date), composeError);
  }
  return failure(sdk::Error::plain("unknown payment operation " + platform::quoteText(op)));
}

}  // namespace

sdk::Status RunRPC(sdk::Provider* provider, platform::ByteReader& input,
                   platform::ByteWriter& output) {
  auto request = readEnvelope(input);
  if (!request) return writeRPC(output, failure("invalid_request", kInvalidRequestMessage));
  if (request->Version != kProtocolVersion) {
    return writeRPC(output, failure("unsupported_version", kUnsupportedVersionMessage));
  }
  if (provider == nullptr) {
    return writeRPC(output, failure("provider_unavailable", kProviderUnavailableMessage));
  }
  std::optional<sdk::Error> composeError;
  rpcResponse response = dispatch(*provider, *request, composeError);
  if (composeError) return std::unexpected(*composeError);
  return writeRPC(output, response);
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
  std::string text = out.text();
  if (response.Data) {
    text += ",\"data\":";
    text += *response.Data;
  }
  text += "}\n";
  if (auto ok = output.write(text); !ok) {
    return std::unexpected(sdk::Error::plain("cannot write the response: " + ok.error()));
  }
  return {};
}

}  // namespace plugins
