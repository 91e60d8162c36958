// RunRPC: serves one request envelope of the host; writeRPC: writes the response envelope.
#pragma once

#include <optional>
#include <string>

#include "payment-sdk/types.h"
#include "platform/io.h"
#include "platform/json.h"

namespace plugins {

inline constexpr std::string_view kProtocolVersion = "dorvex.payment/v1";
inline constexpr size_t kMaxEnvelopeBytes = 2'097'152;

// The response when memory runs out, composed in advance: by then nothing more can be. Like
// "provider_unavailable", it blames neither the request nor the gateway, and its message,
// like that one, speaks of the plug-in.
inline constexpr std::string_view kInternalErrorResponse =
    "{\"ok\":false,\"code\":\"internal_error\",\"message\":\"支付插件内部错误\"}\n";

// The request envelope; `Request` keeps the raw member, absent when it was not sent.
struct rpcRequest {
  std::string Version;
  std::string Operation;
  sdk::Config Config;
  std::optional<platform::JsonValue> Request;
  sdk::Headers Headers;
  std::string Body;
  std::string BillDate;
};

// Reads one request envelope (at most kMaxEnvelopeBytes, the first JSON value of the input);
// the error describes what made it unreadable.
std::expected<rpcRequest, std::string> readEnvelope(platform::ByteReader& input);

// The response to an envelope that cannot be read, composed in advance for the input deadline,
// whose timer can compose nothing: a request that never completes is one that cannot be read.
inline constexpr std::string_view kInvalidRequestResponse =
    "{\"ok\":false,\"code\":\"invalid_request\",\"message\":\"请求不是有效 JSON\"}\n";

// The response envelope. `data` holds the result record already written as compact JSON.
struct rpcResponse {
  bool OK = false;
  std::string Code;
  std::string Message;
  std::optional<std::string> Data;
};

// Reads one request envelope from `input`, calls the provider (which may be absent) and writes
// one response to `output`. The error is that of composing or writing the response; a failed
// operation is reported inside the response. Neither stream is closed. `requestRead`, when
// given, is called once reading has ended, whether or not the envelope could be read, before
// anything else (the process entry stops its input deadline there).
sdk::Status RunRPC(sdk::Provider* provider, platform::ByteReader& input,
                   platform::ByteWriter& output, void (*requestRead)() = nullptr);

// Writes the response as compact JSON followed by one line feed, in one write.
sdk::Status writeRPC(platform::ByteWriter& output, const rpcResponse& response);

}  // namespace plugins
