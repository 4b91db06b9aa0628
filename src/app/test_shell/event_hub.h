#pragma once
// Fan-out of the test shell's event stream: every published message reaches every subscriber
// connected at that moment, in order.

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessivane::app {

class EventHub {
 public:
  struct Subscriber {
    std::mutex mutex;
    std::deque<std::string> pending;  // serialised JSON messages
  };

  void publish(const nlohmann::ordered_json& message) {
    auto text = message.dump();
    std::lock_guard lock(mutex_);
    for (auto it = subscribers_.begin(); it != subscribers_.end();) {
      if (auto s = it->lock()) {
        std::lock_guard inner(s->mutex);
        s->pending.push_back(text);
        ++it;
      } else {
        it = subscribers_.erase(it);
      }
    }
  }

  std::shared_ptr<Subscriber> subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(s);
    return s;
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Subscriber>> subscribers_;
};

}  // namespace tessivane::app
