// EpaySandbox: a local Epay gateway on 127.0.0.1 with an in-memory order book, for
// demonstrations, manual testing and integration tests of the plug-in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "payment-plugins/epay.h"
#include "platform/instant.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sandbox {

// How a notification reaches the merchant's notify URL: the signed parameters in the query
// string of a GET (what most Epay gateways do), as a POSTed form, or as a POSTed JSON object.
enum class NotifyMethod { Get, Form, Json };

// "get", "form" or "json".
std::optional<NotifyMethod> notifyMethodNamed(std::string_view name);

// The one merchant account the sandbox serves, and the keys it works with.
struct SandboxSettings {
  std::string pid;
  std::string key;                // V1: the MD5 merchant key, used exactly as given
  std::string merchantPublicKey;  // V2: checks the merchant's order requests (PEM or Base64)
  std::string gatewayPrivateKey;  // V2: signs the payment notifications (PEM or Base64)
  std::function<platform::Instant()> now = platform::nowLocal;
  // The whole delivery of one notification to the merchant's notify URL.
  std::chrono::milliseconds notifyTimeout{3000};
  // The method of every notification unless the payment asks for another.
  NotifyMethod notifyMethod = NotifyMethod::Get;
  // The waits before each repeated delivery of a notification not answered with exactly
  // "success"; real gateways wait minutes to hours, the sandbox seconds.
  std::vector<std::chrono::milliseconds> redeliveryDelays{
      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16)};
};

// The gateway: V1 order creation (POST /mapi.php) and query (GET /api.php?act=order), V2 order
// creation (POST /api/pay/create), a checkout page (GET /pay/<trade_no>), the sandbox's payment
// action (POST /sandbox/pay), which marks an order paid and delivers its signed notification,
// repeating the delivery on a schedule until the notify URL answers "success", the delivery log
// of an order (GET /sandbox/deliveries?out_trade_no=..), and a stand-in merchant notify endpoint
// (/sandbox/merchant-notify) that answers "success". Every refusal is a JSON answer with a
// failure code and a message.
class EpaySandbox {
 public:
  // Fails with a description when a key does not parse.
  static std::expected<std::unique_ptr<EpaySandbox>, std::string> create(SandboxSettings settings);
  ~EpaySandbox();
  EpaySandbox(const EpaySandbox&) = delete;
  EpaySandbox& operator=(const EpaySandbox&) = delete;

  // Listens on 127.0.0.1 at the port (0: any free one) and serves on a thread of its own until
  // stop(). Connections are accepted from the moment this returns. Gives the bound port.
  std::expected<int, std::string> start(int port);
  // Stops serving and redelivering and waits for both threads; safe to call twice.
  void stop();

  // "http://127.0.0.1:PORT" once started.
  std::string url() const;

 private:
  enum class Protocol { V1, V2 };

  // One call of the notify URL, as the delivery log keeps it.
  struct Delivery {
    std::string time;  // RFC 3339
    NotifyMethod method = NotifyMethod::Get;
    bool tampered = false;
    int status = 0;     // 0: no answer
    std::string reply;  // the answer's body, or why there was none
  };

  // One order in the book.
  struct Order {
    std::string tradeNo;
    std::string outTradeNo;
    std::string type;
    std::string name;
    int64_t amountFen = 0;
    std::string notifyURL;
    std::string returnURL;
    std::string param;  // the merchant's own text, handed back in the notification
    Protocol protocol = Protocol::V1;
    std::string addTime;  // "YYYY-MM-DD HH:MM:SS", local time
    bool paid = false;
    std::string endTime;  // set when paid
    int64_t paidUnixSeconds = 0;
    std::string notifyId;  // set when paid; repeated deliveries keep it
    // Each payment action starts a new round of deliveries; a later round supersedes the
    // redeliveries of an earlier one.
    int64_t round = 0;
    bool redeliveryDue = false;
    std::vector<Delivery> deliveries;
  };

  // One notification call, ready to send.
  struct Call {
    std::string outTradeNo;
    NotifyMethod method = NotifyMethod::Get;
    std::string notifyURL;
    std::string payload;  // the query string of a GET, the body of a POST
    // Sent in place of the payload by a tampered call; repeated deliveries send the payload.
    std::optional<std::string> tamperedPayload;
  };

  // What a payment action asks for.
  struct PayRequest {
    std::string outTradeNo;
    NotifyMethod method = NotifyMethod::Get;
    bool tamper = false;    // the first call carries an amount altered after signing
    bool checkout = false;  // answer with the checkout page rather than the JSON report
  };

  // An order as it was paid, and the round of deliveries the payment started.
  struct Payment {
    Order order;
    int64_t round = 0;
  };

  // A repeated delivery waiting for its time.
  struct Redelivery {
    std::chrono::steady_clock::time_point due;
    int64_t round = 0;
    size_t delayIndex = 0;  // the wait that led to it
    Call call;
  };

  explicit EpaySandbox(SandboxSettings settings);
  void route();

  // Each gives the JSON answer's text.
  std::string createV1(const httplib::Request& request);
  std::string createV2(const httplib::Request& request);
  std::string query(const httplib::Request& request);
  std::string deliveries(const httplib::Request& request);
  void pay(const httplib::Request& request, httplib::Response& response);
  void payPage(const httplib::Request& request, httplib::Response& response);

  // Checks the order fields shared by both protocols and files the order (or finds the same
  // order filed before); gives its trade number or the refusal message.
  std::expected<std::string, std::string> fileOrder(const plugins::EpayParams& params,
                                                    Protocol protocol);
  std::string payURL(const std::string& tradeNo) const;
  // The parameters of a payment action, or the refusal message.
  std::expected<PayRequest, std::string> readPayRequest(const httplib::Request& request) const;
  // Marks the order paid (the first time) and starts a new round of deliveries.
  std::expected<Payment, std::string> markPaid(std::string_view outTradeNo);
  // The signed notification parameters of a paid order, or the reason they could not be signed.
  std::expected<plugins::EpayParams, std::string> notificationParams(const Order& order) const;
  // Calls a local http notify URL and logs the call in the order's deliveries; schedules the
  // next redelivery of the round while the reply is not "success" and the schedule allows.
  Delivery deliver(const Call& call, int64_t round, size_t delaysUsed);
  void redeliverUntilStopped();

  SandboxSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::thread redeliveryThread_;
  int port_ = 0;

  std::mutex mutex_;                     // guards everything below
  std::map<std::string, Order, std::less<>> orders_;  // by out_trade_no
  int64_t tradeCounter_ = 0;
  std::vector<Redelivery> redeliveries_;
  std::condition_variable redeliveryWake_;
  bool stopping_ = false;
};

}  // namespace sandbox
