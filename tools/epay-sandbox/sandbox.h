// EpaySandbox: a local Epay gateway on 127.0.0.1 with an in-memory order book, for
// demonstrations, manual testing and integration tests of the plug-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/instant.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sandbox {

// The one merchant account the sandbox serves, and the keys it works with.
struct SandboxSettings {
  std::string pid;
  std::string key;                // V1: the MD5 merchant key, used exactly as given
  std::string merchantPublicKey;  // V2: checks the merchant's order requests (PEM or Base64)
  std::string gatewayPrivateKey;  // V2: signs the payment notifications (PEM or Base64)
  std::function<platform::Instant()> now = platform::nowLocal;
  // The whole delivery of one notification to the merchant's notify URL.
  std::chrono::milliseconds notifyTimeout{3000};
};

// The gateway: V1 order creation (POST /mapi.php) and query (GET /api.php?act=order), V2 order
// creation (POST /api/pay/create), a pay page (GET /pay/<trade_no>), the sandbox's payment
// action (POST /sandbox/pay), which marks an order paid and delivers its signed notification,
// and a stand-in merchant notify endpoint (POST /sandbox/merchant-notify) that answers
// "success". Every refusal is a JSON answer with a failure code and a message.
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
  // Stops serving and waits for the serving thread; safe to call twice.
  void stop();

  // "http://127.0.0.1:PORT" once started.
  std::string url() const;

 private:
  enum class Protocol { V1, V2 };

  // One order in the book.
  struct Order {
    std::string tradeNo;
    std::string outTradeNo;
    std::string type;
    std::string name;
    int64_t amountFen = 0;
    std::string notifyURL;
    Protocol protocol = Protocol::V1;
    std::string addTime;  // "YYYY-MM-DD HH:MM:SS", local time
    bool paid = false;
    std::string endTime;   // set when paid
    std::string notifyId;  // set when paid; repeated deliveries keep it
  };

  explicit EpaySandbox(SandboxSettings settings);
  void route();

  // Each gives the JSON answer's text.
  std::string createV1(const httplib::Request& request);
  std::string createV2(const httplib::Request& request);
  std::string query(const httplib::Request& request);
  std::string pay(const httplib::Request& request);
  void payPage(const httplib::Request& request, httplib::Response& response);

  // Checks the order fields shared by both protocols and files the order (or finds the same
  // order filed before); gives its trade number or the refusal message.
  std::expected<std::string, std::string> fileOrder(
      const std::map<std::string, std::string>& params, Protocol protocol);
  std::string payURL(const std::string& tradeNo) const;
  // The signed notification form body, or the reason it could not be signed.
  std::expected<std::string, std::string> notificationBody(const Order& order) const;
  // Delivers to a local http notify URL; gives the HTTP status (0 when not delivered) and the
  // reply or the reason it was not delivered.
  std::pair<int, std::string> deliver(const std::string& notifyURL, const std::string& body);

  SandboxSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  std::mutex mutex_;                     // guards the order book and the trade-number counter
  std::map<std::string, Order> orders_;  // by out_trade_no
  int64_t tradeCounter_ = 0;
};

}  // namespace sandbox
