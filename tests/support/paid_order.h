// A V1 order query that a gateway answers "paid": the envelope, the gateway's answer and the
// plug-in's response, for end-to-end tests of how the exchange gets there (TLS, proxies).
#pragma once

#include <string>

namespace testsupport {

// The query_order envelope of order C1 at the gateway `gatewayUrl`.
inline std::string paidOrderQuery(const std::string& gatewayUrl) {
  return R"({"version":"dorvex.payment/v1","operation":"query_order","config":{"pid":"1001","key":"k","gateway":")" +
         gatewayUrl + R"("},"request":{"MerchantOrderNo":"C1"}})";
}

// What the gateway answers at GET /api.php.
inline constexpr const char* kPaidOrderAnswer =
    R"({"code":1,"pid":"1001","status":"1","out_trade_no":"C1","money":"1.00","trade_no":"T1"})";

// The plug-in's response line.
inline constexpr const char* kPaidOrderResponse =
    R"({"ok":true,"data":{"merchantOrderNo":"C1","providerTradeNo":"T1","providerStatus":"1",)"
    R"("amountFen":100,"currency":"CNY","paid":true,"closed":false,"paidAt":"0001-01-01T00:00:00Z"}})"
    "\n";

// The response when no answer came from the gateway.
inline constexpr const char* kTransportErrorResponse =
    R"({"ok":false,"code":"epay_transport_error","message":"易支付网络请求失败"})" "\n";

}  // namespace testsupport
