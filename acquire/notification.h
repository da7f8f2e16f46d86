// A notification callback that one thread sets and others call: the stored callable
// is guarded, and it is called on a copy, with no lock held.
#pragma once

#include <functional>
#include <mutex>

template <typename... Args>
class Notification {
 public:
  using Function = std::function<void(Args...)>;

  Notification& operator=(Function f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f_ = std::move(f);
    return *this;
  }
  void operator()(Args... args) const {
    Function f = get();
    if (f) f(args...);
  }
  explicit operator bool() const { return static_cast<bool>(get()); }
  Function get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f_;
  }

 private:
  mutable std::mutex mutex_;
  Function f_;
};
