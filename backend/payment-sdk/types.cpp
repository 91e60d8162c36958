// The provider contract: error values, predefined errors and the JSON forms of the records.
#include "types.h"

#include <utility>

namespace sdk {

struct Error::Impl {
  std::string text;
  std::optional<Error> cause;
  std::optional<ProviderError> provider;
};

Error Error::plain(std::string text) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::nullopt, std::nullopt}));
}

Error Error::wrap(std::string text, Error cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::move(cause), std::nullopt}));
}

Error Error::provider(ProviderError error) {
  auto impl = std::make_shared<Impl>();
  impl->text = error.Error();
  impl->cause = error.Cause;
  impl->provider = std::move(error);
  return Error(std::move(impl));
}

const std::string& Error::text() const { return impl_->text; }

const Error* Error::cause() const { return impl_->cause ? &*impl_->cause : nullptr; }

const ProviderError* Error::asProviderError() const {
  return impl_->provider ? &*impl_->provider : nullptr;
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->impl_ == target.impl_) return true;
  }
  return false;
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

std::string_view configValue(const Config& config, std::string_view key) {
  auto it = config.find(std::string(key));
  return it == config.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace sdk
