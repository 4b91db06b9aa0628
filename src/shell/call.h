#pragma once
// One command call from a page: its name, arguments, caller and the responder that takes
// exactly one answer.

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessivane::shell {

// Ordered: records such as the service status answer their keys in a fixed order.
using Json = nlohmann::ordered_json;
// A JSON value on success, or an error text (which reaches the page as a rejected call).
using Answer = std::expected<Json, std::string>;

// Copies share one slot: only the first answer is delivered, later ones are dropped, so a
// task and a time-out can never both answer one call.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Answer)> deliver)
      : slot_(std::make_shared<Slot>(std::move(deliver))) {}

  void answer(Answer answer) const {
    if (!slot_) return;
    std::function<void(Answer)> deliver;
    {
      std::lock_guard lock(slot_->mutex);
      deliver = std::move(slot_->deliver);
      slot_->deliver = nullptr;
    }
    if (deliver) deliver(std::move(answer));
  }

 private:
  struct Slot {
    explicit Slot(std::function<void(Answer)> d) : deliver(std::move(d)) {}
    std::mutex mutex;
    std::function<void(Answer)> deliver;
  };
  std::shared_ptr<Slot> slot_;
};

struct Call {
  std::string name;
  Json args = Json::object();
  std::string window_label = "main";
  bool local_origin = true;  // the page is served from the application's own origin
  std::string page_url;
  Responder responder;
};

}  // namespace tessivane::shell
