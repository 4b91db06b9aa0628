#pragma once
// The test shell's loopback HTTP server: POST /ipc carries page calls to the shell, GET /events
// streams app events and bridge deliveries, GET /access answers 204 to a holder of the secret
// (the page bridge's check before its first call), POST /window-event and POST /tray drive the
// close hook and the tray, and every other GET is answered from the embedded asset store. Every
// request passes request_guard's rule first; `secret` is the run's. No answer may be framed.

#include "app/test_shell/event_hub.h"
#include "shell/assets.h"
#include "shell/call.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessivane::app {

struct TestServerHandlers {
  std::function<void(shell::Call)> invoke;
  std::function<bool(const std::string& label)> close_window;  // true: the window closed
  std::function<void(const std::string& item_id)> choose_tray_item;
  std::function<shell::ServedResponse(std::string_view target)> serve_asset;
};

class TestServer {
 public:
  TestServer(boost::asio::io_context& io, std::uint16_t port, std::string secret, TestServerHandlers handlers,
             std::shared_ptr<EventHub> hub);
  ~TestServer();
  std::uint16_t port() const;
  void start();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessivane::app
