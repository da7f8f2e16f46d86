// A notification callback that one thread sets and others call: the stored callable
// is guarded, and it is called on a copy, with no lock held.
#pragma once

#include <functional>
#include <mutex>
#include <tuple>
#include <vector>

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

// A notification whose calls made before anyone listens are kept and delivered to
// the first callable set afterwards (the configuration worker may finish before the
// window that shows its result exists).
template <typename... Args>
class LatchedNotification {
 public:
  using Function = std::function<void(Args...)>;

  LatchedNotification& operator=(Function f) {
    std::vector<std::tuple<std::decay_t<Args>...>> missed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f_ = f;
      if (f_) missed.swap(missed_);
    }
    for (auto& call : missed) std::apply(f, call);
    return *this;
  }
  void operator()(Args... args) {
    Function f;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f = f_;
      if (!f) missed_.emplace_back(args...);
    }
    if (f) f(args...);
  }
  explicit operator bool() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(f_);
  }

 private:
  mutable std::mutex mutex_;
  Function f_;
  std::vector<std::tuple<std::decay_t<Args>...>> missed_;
};
