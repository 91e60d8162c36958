// Epay order query, close and trade bill: QueryOrder, CloseOrder, DownloadTradeBill, epayResult.
#include "epay_query.h"

#include <array>
#include <string_view>

#include "aliases.h"
#include "epay.h"
#include "platform/text.h"
#include "readers.h"

namespace plugins {
namespace {

// Answers order queries and close requests under protocol V1 and refuses both under V2. QueryOrder
// and CloseOrder check settings, order number and protocol before any request, then share
// queryGateway, which sends the GET, filters out refusals and passes the decoded answer to
// epayResult. That function maps the status word through a fixed table and validates the order
// number, amount and trade number. CloseOrder then adjusts the outcome, while DownloadTradeBill
// fails without contacting the gateway.
constexpr char kQueryMissingOrderNo[] = "易支付查单缺少商户订单号";
constexpr char kCloseMissingOrderNo[] = "易支付关单缺少商户订单号";
constexpr char kQueryPidMismatch[] = "易支付查单商户号不匹配";
constexpr char kBadStatus[] = "易支付查单支付状态缺失或无效";
constexpr char kBadOrderNo[] = "易支付查单订单号缺失或不匹配";
constexpr char kBadAmount[] = "易支付查单金额无效";
constexpr char kMissingTradeNo[] = "易支付成功订单缺少支付流水号";
constexpr char kNoTradeBill[] = ": 易支付未提供统一账单下载接口";
constexpr char kClosedStatus[] = "TRADE_CLOSED";
// The coded failures of query and close. A gateway's refusal carries the gateway's own message;
// the fixed one stands in when that is blank.
constexpr sdk::ErrorKind kQueryUnsupported{"epay_query_unsupported",
                                           "易支付 V2 查单接口未在当前协议中实现", false};
constexpr sdk::ErrorKind kQueryRefused{"epay_query_failed", "易支付订单不存在或查询失败", false};
constexpr sdk::ErrorKind kCloseUnsupported{
    "epay_close_unsupported", "易支付 V2 暂不支持查单及安全关单，请在支付网关核对订单", false};

// What a gateway status word says about the order.
struct StatusWord {
  std::string_view word;
  bool paid;
  bool closed;
  // Set for the paid words only: a waiting or closed order may lack a trade number, a paid one may
  // not.
  bool needsTradeNo;
};

// Numeric and textual status words share one table and are matched exactly, case included. A word
// outside it makes the query fail instead of passing for unpaid.
constexpr std::array<StatusWord, 5> kStatusWords = {{
    {"0", false, false, false},
    {"1", true, false, true},
    {"WAIT_BUYER_PAY", false, false, false},
    {"TRADE_SUCCESS", true, false, true},
    {"TRADE_CLOSED", false, true, false},
}};

// The result points into the constant table, so it stays valid for the whole run; null means an
// unknown or empty word.
const StatusWord* findStatusWord(std::string_view word) {
  for (const StatusWord& status : kStatusWords) {
    if (status.word == word) return &status;
  }
  return nullptr;
}

}  // namespace

// The order number is checked before the protocol, so a blank one is reported as missing even
// under V2.
sdk::Outcome<sdk::Result> EpayProvider::QueryOrder(const sdk::Context& ctx,
                                                   const sdk::Config& settings,
                                                   const sdk::QueryRequest& request) {
  auto config = readEpayConfig(settings);
  if (!config) return sdk::fail(config.error());
  const std::string& orderNo = request.MerchantOrderNo;
  if (platform::isBlank(orderNo)) return sdk::fail(kQueryMissingOrderNo);
  if (config->protocol == EpayProtocol::V2) return sdk::fail(kQueryUnsupported);
  return queryGateway(ctx, *config, orderNo);
}

// Expects a V1 configuration and a non-blank order number, both checked by its two callers.
// Failures of the exchange itself are passed on unchanged.
sdk::Outcome<sdk::Result> EpayProvider::queryGateway(const sdk::Context& ctx,
                                                     const EpayConfig& config,
                                                     const std::string& orderNo) {
  const std::string_view pid = config.pid;
  // The gateway's protocol wants the merchant key in the query; the URL never enters a message.
  const EpayParams params = {{"act", "order"},
                             {"key", std::string(config.queryKey)},
                             {"out_trade_no", orderNo},
                             {"pid", std::string(pid)}};
  auto exchange =
      getJSON(ctx, std::string(config.gateway) + "/api.php?" + epayFormEncode(params));
  if (!exchange) return sdk::fail(exchange.error());
  const EpayResponse& answer = *exchange;

  // JSON 1 and "1" both arrive as the text "1", whereas a number written 1.0 keeps its literal and
  // is refused. A missing code reads as empty and is refused too.
  if (epayField(answer, "code") != "1") {
    std::string_view message = platform::trim(epayField(answer, "msg"));
    return sdk::fail(kQueryRefused,
                     std::string(message.empty() ? kQueryRefused.Message : message));
  }
  std::string_view answerPid = epayField(answer, "pid");
  // An answer without a pid is tolerated; only a different one is rejected.
  if (!answerPid.empty() && answerPid != pid) return sdk::fail(kQueryPidMismatch);
  return epayResult(answer, orderNo);
}

// Needs no provider or settings, only the decoded answer and the order number asked for, and fails
// at the first field that does not hold up.
sdk::Outcome<sdk::Result> epayResult(const EpayResponse& response, std::string_view orderNo) {
  auto field = [&response](std::string_view name) { return epayField(response, name); };

  // status takes precedence over trade_status: "0" beside "TRADE_SUCCESS" yields an unpaid order,
  // because "0" is not empty.
  const std::string word = firstNonEmpty({field("status"), field("trade_status")});
  const StatusWord* status = findStatusWord(word);
  if (!status) return sdk::fail(kBadStatus);

  std::string_view answerOrderNo = field("out_trade_no");
  // The answer has to repeat the requested order number, so another order's state is never
  // returned for this one.
  if (answerOrderNo.empty() || answerOrderNo != orderNo) return sdk::fail(kBadOrderNo);

  auto amount = parseYuanToFen(firstNonEmpty({field("money"), field("total_amount")}));
  // The amount must be positive for every status, unpaid and closed orders included.
  if (!amount || *amount <= 0) return sdk::fail(kBadAmount);

  std::string tradeNo = firstNonEmpty({field("trade_no"), field("api_trade_no")});
  if (tradeNo.empty() && status->needsTradeNo) return sdk::fail(kMissingTradeNo);

  // ProviderStatus keeps the gateway's own word, so "1" stays "1" here, while Paid and Closed
  // carry its meaning from the table.
  return sdk::Result{
      .MerchantOrderNo = std::string(answerOrderNo),
      .ProviderTradeNo = std::move(tradeNo),
      .ProviderStatus = word,
      .AmountFen = *amount,
      .Currency = "CNY",
      .Paid = status->paid,
      .Closed = status->closed,
      .PaidAt = parseEpayTime(firstNonEmpty({field("endtime"), field("gmt_payment")})),
  };
}

sdk::Outcome<sdk::Result> EpayProvider::CloseOrder(const sdk::Context& ctx,
                                                   const sdk::Config& settings,
                                                   const sdk::CloseRequest& request) {
  auto config = readEpayConfig(settings);
  if (!config) return sdk::fail(config.error());
  if (platform::isBlank(request.MerchantOrderNo)) return sdk::fail(kCloseMissingOrderNo);
  if (config->protocol != EpayProtocol::V1) return sdk::fail(kCloseUnsupported);
  // The gateway has no close request: an order that is not paid is reported closed, and a
  // paid one is reported as it is so the caller never takes it for closed.
  auto result = queryGateway(ctx, *config, request.MerchantOrderNo);
  // A failed query is returned as it is, so an order that could not be looked up is never reported
  // closed. Testing result first also keeps Paid from being read on a failure.
  if (!result || result->Paid) return result;
  // A waiting order with status "0" leaves here with Closed true and ProviderStatus
  // "TRADE_CLOSED"; its amount and numbers stay as the gateway gave them.
  result->Closed = true;
  result->ProviderStatus = kClosedStatus;
  return result;
}

// None of the arguments is read, so the outcome is the same for any settings or day.
sdk::Outcome<sdk::BillList> EpayProvider::DownloadTradeBill(const sdk::Context&, const sdk::Config&,
                                                            const platform::Instant&) {
  const sdk::Error& notFound = ErrTradeBillNotFound();
  // The shared not-found error is wrapped, its text extended with the reason.
  return sdk::fail(sdk::Error::wrap(notFound.text() + kNoTradeBill, notFound));
}

}  // namespace plugins
