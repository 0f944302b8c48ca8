#include "qv/driver/item_stream.h"

namespace qv::driver {

namespace {

class ChannelStream final : public ResultStream {
 public:
  explicit ChannelStream(std::shared_ptr<ItemChannel> items) : items_(std::move(items)) {}
  ~ChannelStream() override { items_->close(); }

  boost::asio::awaitable<std::optional<StreamItem>> next() override {
    if (ended_) co_return std::nullopt;
    auto got = co_await items_->recv();
    if (!got) {
      ended_ = true;
      co_return std::nullopt;
    }
    StreamItem item = std::move(*got);
    if (!item || std::holds_alternative<EndItem>(*item)) ended_ = true;
    co_return std::optional<StreamItem>(std::move(item));
  }

 private:
  std::shared_ptr<ItemChannel> items_;
  bool ended_ = false;
};

class ErrorStream final : public ResultStream {
 public:
  explicit ErrorStream(AppError e) : e_(std::move(e)) {}
  boost::asio::awaitable<std::optional<StreamItem>> next() override {
    if (!e_) co_return std::nullopt;
    StreamItem out = err(std::move(*e_));
    e_.reset();
    co_return std::optional<StreamItem>(std::move(out));
  }

 private:
  std::optional<AppError> e_;
};

}  // namespace

std::unique_ptr<ResultStream> channel_stream(std::shared_ptr<ItemChannel> items) {
  return std::make_unique<ChannelStream>(std::move(items));
}

std::unique_ptr<ResultStream> error_stream(AppError e) { return std::make_unique<ErrorStream>(std::move(e)); }

}  // namespace qv::driver
