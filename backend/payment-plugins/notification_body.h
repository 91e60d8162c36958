// The notification body reader: a URL-encoded form or one JSON object, as parameter values.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "payment-sdk/types.h"

namespace plugins {

// One value of a notification parameter. A JSON number keeps its literal and is written out in
// plain decimal only where it is used: a body of many numbers never lies expanded at once.
class NotificationValue {
 public:
  NotificationValue(std::string_view name, std::string value, bool number, uint32_t order);

  std::string_view name() const { return std::string_view(bytes_).substr(valueSize_); }
  // The value as read: the text, or a JSON number's literal. Empty exactly when text() is.
  std::string_view raw() const { return std::string_view(bytes_).substr(0, valueSize_); }
  bool isNumber() const { return number_; }
  // The text of the value; a JSON number as its shortest plain decimal.
  std::string text() const;
  // The position of the value in the body.
  uint32_t order() const { return order_; }

 private:
  std::string bytes_;  // the value, then the name: one allocation at most, and a long value
                       // is taken over rather than copied
  uint32_t valueSize_;
  uint32_t order_;
  bool number_;
};

// The values read from a notification body, by name (in byte order), and the values of one
// name in the order sent. A deque grows without copying what it holds.
using NotificationValues = std::deque<NotificationValue>;

// Reads a notification body as a URL-encoded form or as one JSON object.
sdk::Outcome<NotificationValues> parseNotificationValues(std::string_view body);

// The text of the first value of a parameter; empty when there is none.
std::string notificationField(const NotificationValues& values, std::string_view name);

}  // namespace plugins
