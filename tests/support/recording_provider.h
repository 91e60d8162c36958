// A Provider test double that records its calls and answers with preset outcomes.
#pragma once

#include <optional>
#include <string>

#include "payment-sdk/types.h"

namespace testsupport {

// Stands in for a real provider: each operation except Descriptor() first stores its arguments
// through record() and its own `last...` field, then returns a preset value or the preset error. A
// test fills in the presets, runs the code under test and then reads the fields back. Because
// recording comes first, calls that are answered with an error are recorded too.
class RecordingProvider final : public sdk::Provider {
 public:
  // What the last call received.
  std::string lastOperation;
  sdk::Config lastConfig;
  // Each optional stays empty until its own operation is called, and later calls of other
  // operations leave it as it is. An empty one therefore shows that the operation never ran.
  std::optional<sdk::CreateRequest> lastCreate;
  std::optional<sdk::QueryRequest> lastQuery;
  std::optional<sdk::CloseRequest> lastClose;
  std::optional<sdk::Headers> lastHeaders;
  std::optional<std::string> lastBody;
  std::optional<sdk::Instant> lastBillDate;
  // Counts the recorded operations together, ValidateConfig included. Descriptor() does not add to
  // it.
  int calls = 0;

  // What the calls answer; an error, when set, is returned instead of the result.
  std::optional<sdk::Error> failWith;
  sdk::Checkout checkout;
  // Shared by CloseOrder and QueryOrder.
  sdk::Result result;
  sdk::Notification notification;
  sdk::BillList bill;

  sdk::Outcome<sdk::Result> CloseOrder(const sdk::Context&, const sdk::Config& config,
                                       const sdk::CloseRequest& request) override {
    record("CloseOrder", config);
    lastClose = request;
    return answer(result);
  }
  sdk::Outcome<sdk::Checkout> CreateOrder(const sdk::Context&, const sdk::Config& config,
                                          const sdk::CreateRequest& request) override {
    record("CreateOrder", config);
    lastCreate = request;
    return answer(checkout);
  }
  sdk::Descriptor Descriptor() const override { return {}; }
  sdk::Outcome<sdk::BillList> DownloadTradeBill(const sdk::Context&, const sdk::Config& config,
                                                const sdk::Instant& billDate) override {
    record("DownloadTradeBill", config);
    lastBillDate = billDate;
    return answer(bill);
  }
  sdk::Outcome<sdk::Result> QueryOrder(const sdk::Context&, const sdk::Config& config,
                                       const sdk::QueryRequest& request) override {
    record("QueryOrder", config);
    lastQuery = request;
    return answer(result);
  }
  sdk::Status ValidateConfig(const sdk::Config& config) override {
    record("ValidateConfig", config);
    // A Status carries no value on success, so this repeats the error check of answer() without a
    // preset result.
    if (failWith) return std::unexpected(*failWith);
    return {};
  }
  sdk::Outcome<sdk::Notification> VerifyNotification(const sdk::Context&,
                                                     const sdk::Config& config,
                                                     const sdk::Headers& headers,
                                                     std::string_view body) override {
    record("VerifyNotification", config);
    lastHeaders = headers;
    // Copied, because a view is valid only as long as the caller's buffer.
    lastBody = std::string(body);
    return answer(notification);
  }

 private:
  void record(std::string operation, const sdk::Config& config) {
    lastOperation = std::move(operation);
    lastConfig = config;
    ++calls;
  }
  template <class T>
  sdk::Outcome<T> answer(const T& value) {
    // The error is copied and stays set, so every later answer fails as well until the test resets
    // `failWith`.
    if (failWith) return std::unexpected(*failWith);
    return value;
  }
};

}  // namespace testsupport
