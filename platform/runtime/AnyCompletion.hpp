#pragma once

// Threads: an AnyCompletion is moved and completed from any thread, once. The
// handler always runs on its own associated executor, never inside complete().

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <memory>
#include <tuple>
#include <utility>

namespace quillmere::platform {

// Holds the completion handler of an asynchronous operation that finishes later on
// another thread (a stream's waiting reader, a network transfer), without knowing
// its type: asio 1.22 has no any_completion_handler. It keeps the handler's
// executor busy (outstanding work) until it completes, like asio's own operations.
template <typename... Args>
class AnyCompletion {
 public:
  AnyCompletion() = default;

  template <typename Handler>
  explicit AnyCompletion(Handler handler) : impl_(std::make_unique<Holder<Handler>>(std::move(handler))) {}

  explicit operator bool() const { return impl_ != nullptr; }

  // Installs `onCancel(asio::cancellation_type)` in the handler's cancellation slot,
  // if it has one. It runs on the thread that emits the cancellation and stays
  // installed until the completion runs (the slot is cleared there).
  template <typename OnCancel>
  void onCancel(OnCancel onCancel) {
    auto slot = impl_->slot();
    if (slot.is_connected()) slot.template emplace<OnCancel>(std::move(onCancel));
  }

  // Posts the handler with `args` to its executor. Does nothing when empty.
  void complete(Args... args) {
    if (auto impl = std::move(impl_)) impl->complete(std::forward<Args>(args)...);
  }

 private:
  class Base {
   public:
    virtual ~Base() = default;
    virtual void complete(Args&&... args) = 0;
    virtual asio::cancellation_slot slot() = 0;
  };

  template <typename Handler>
  class Holder final : public Base {
   public:
    explicit Holder(Handler h)
        : handler_(std::move(h)),
          work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

    void complete(Args&&... args) override {
      auto executor = work_;
      asio::post(executor, [handler = std::move(handler_), work = std::move(work_),
                            values = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        // Cleared on the handler's executor, which is where its cancellation is
        // emitted too (see TaskHandle), so the two never race.
        asio::get_associated_cancellation_slot(handler).clear();
        std::apply(std::move(handler), std::move(values));
      });
    }

    asio::cancellation_slot slot() override { return asio::get_associated_cancellation_slot(handler_); }

   private:
    Handler handler_;
    decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                          asio::execution::outstanding_work.tracked)) work_;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace quillmere::platform
