#include "app/test_shell/test_server.h"

#include "app/test_shell/request_guard.h"
#include "runtime/signal.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>

namespace tessivane::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using runtime::Task;

namespace {

constexpr auto kEventPoll = std::chrono::milliseconds(20);

Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view type = "application/json") {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

std::string_view view(boost::core::string_view text) { return {text.data(), text.size()}; }

// The facts the guard judges; a header that came more than once is left out and marked.
RequestFacts facts_of(const Request& req) {
  RequestFacts facts;
  facts.is_post = req.method() == http::verb::post;
  facts.target = view(req.target());
  auto once = [&](const auto& name, std::optional<std::string_view>& into) {
    auto count = req.count(name);
    if (count > 1) facts.repeated = true;
    if (count == 1) into = view(req.find(name)->value());
  };
  once(http::field::host, facts.host);
  once(http::field::origin, facts.origin);
  once(std::string_view("X-Tessivane-Token"), facts.token_header);
  if (auto type = req.find(http::field::content_type); type != req.end())
    facts.content_type = view(type->value());
  return facts;
}

// The call's answer, handed over from whichever thread the responder runs on.
struct PendingAnswer {
  std::mutex mutex;
  std::optional<shell::Answer> answer;
  runtime::Signal ready;
};

}  // namespace

struct TestServer::Impl {
  Impl(asio::io_context& io, std::uint16_t requested_port, std::string secret, TestServerHandlers h,
       std::shared_ptr<EventHub> hub)
      : io(io), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), requested_port)),
        port(acceptor.local_endpoint().port()), secret(std::move(secret)), handlers(std::move(h)),
        hub(std::move(hub)) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  const std::uint16_t port;  // the bound one, which a Host must name
  const std::string secret;
  TestServerHandlers handlers;
  std::shared_ptr<EventHub> hub;

  static Task<void> accept_loop(Impl* self);
  static Task<void> session(Impl* self, tcp::socket socket);
  static Task<void> stream_events(Impl* self, tcp::socket& socket);
  static Task<Response> answer_ipc(Impl* self, const Request& req);
  std::optional<Response> refusal(const Request& req, std::optional<Route> route) const;
  Response answer_simple(const Request& req, Route route);
  Response answer_asset(const Request& req);
};

Task<void> TestServer::Impl::accept_loop(Impl* self) {
  for (;;) {
    auto socket = co_await self->acceptor.async_accept(asio::make_strand(self->io), asio::use_awaitable);
    asio::co_spawn(socket.get_executor(), session(self, std::move(socket)), asio::detached);
  }
}

Task<void> TestServer::Impl::session(Impl* self, tcp::socket socket) {
  beast::flat_buffer buffer;
  for (;;) {
    Request req;
    std::tuple<beast::error_code, std::size_t> read =
        co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(read)) co_return;
    const std::optional<Route> route = route_of(view(req.method_string()), view(req.target()));
    Response res;
    if (auto refused = self->refusal(req, route)) {
      res = std::move(*refused);
    } else if (*route == Route::events) {
      co_await stream_events(self, socket);
      co_return;
    } else if (*route == Route::ipc) {
      res = co_await answer_ipc(self, req);
    } else {
      res = self->answer_simple(req, *route);
    }
    bool keep = res.keep_alive();
    std::tuple<beast::error_code, std::size_t> written =
        co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(written) || !keep) co_return;
  }
}

// A refused caller gets its answer and loses the connection: it has nothing more to ask.
std::optional<Response> TestServer::Impl::refusal(const Request& req, std::optional<Route> route) const {
  std::optional<Response> res;
  if (!route)
    res = make_response(req, http::status::bad_request, R"({"error":"refused: the target must be a path"})");
  else if (auto refused = judge_request(facts_of(req), *route, port, secret))
    res = make_response(req, static_cast<http::status>(refused->status), std::move(refused->body));
  if (res) {
    res->keep_alive(false);
    res->prepare_payload();
  }
  return res;
}

Task<void> TestServer::Impl::stream_events(Impl* self, tcp::socket& socket) {
  auto subscriber = self->hub->subscribe();
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "Connection: keep-alive\r\n\r\n: connected\n\n";
  co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);
  asio::steady_timer timer(socket.get_executor());
  for (;;) {
    std::string batch;
    {
      std::lock_guard lock(subscriber->mutex);
      for (auto& m : subscriber->pending) batch += "data: " + m + "\n\n";
      subscriber->pending.clear();
    }
    if (!batch.empty()) {
      std::tuple<boost::system::error_code, std::size_t> w =
          co_await asio::async_write(socket, asio::buffer(batch), asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(w)) co_return;
    }
    timer.expires_after(kEventPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

Task<Response> TestServer::Impl::answer_ipc(Impl* self, const Request& req) {
  auto body = nlohmann::ordered_json::parse(req.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
    co_return make_response(req, http::status::bad_request,
                            R"({"error":"expected a JSON object with a string `cmd`"})");
  auto pending = std::make_shared<PendingAnswer>();
  shell::Call call;
  call.name = body["cmd"].get<std::string>();
  call.args = body.contains("args") ? body["args"] : nlohmann::ordered_json::object();
  call.responder = shell::Responder([pending](shell::Answer answer) {
    {
      std::lock_guard lock(pending->mutex);
      pending->answer = std::move(answer);
    }
    pending->ready.set();
  });
  self->handlers.invoke(std::move(call));
  co_await pending->ready.wait();
  std::lock_guard lock(pending->mutex);
  nlohmann::ordered_json out = *pending->answer ? nlohmann::ordered_json{{"ok", **pending->answer}}
                                        : nlohmann::ordered_json{{"error", pending->answer->error()}};
  co_return make_response(req, http::status::ok, out.dump());
}

Response TestServer::Impl::answer_simple(const Request& req, Route route) {
  if (route == Route::asset) return answer_asset(req);
  auto body = nlohmann::ordered_json::parse(req.body(), nullptr, false);
  auto field = [&](const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                           : std::string();
  };
  if (route == Route::window_event) {
    if (field("event") != "close-requested")
      return make_response(req, http::status::bad_request, R"({"error":"unknown window event"})");
    bool closed = handlers.close_window(field("label"));
    return make_response(req, http::status::ok, nlohmann::ordered_json{{"closed", closed}}.dump());
  }
  if (route == Route::tray) {
    handlers.choose_tray_item(field("id"));
    return make_response(req, http::status::ok, "{}");
  }
  return make_response(req, http::status::not_found, R"({"error":"no such route"})");
}

// The panel's own answer, less its cross-origin header: the shell grants no other origin
// anything, and its own page needs no such grant.
Response TestServer::Impl::answer_asset(const Request& req) {
  auto served = handlers.serve_asset(view(req.target()));
  Response res{static_cast<http::status>(served.status), req.version()};
  for (const auto& [name, value] : served.headers)
    if (!std::string_view(name).starts_with("Access-Control-")) res.set(name, value);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(served.body);
  res.prepare_payload();
  return res;
}

TestServer::TestServer(asio::io_context& io, std::uint16_t port, std::string secret,
                       TestServerHandlers handlers, std::shared_ptr<EventHub> hub)
    : impl_(std::make_unique<Impl>(io, port, std::move(secret), std::move(handlers), std::move(hub))) {}

TestServer::~TestServer() = default;

std::uint16_t TestServer::port() const { return impl_->port; }

void TestServer::start() {
  asio::co_spawn(impl_->acceptor.get_executor(), Impl::accept_loop(impl_.get()),
                 [](std::exception_ptr e) {
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& ex) {
                     std::fprintf(stderr, "[test-shell] server stopped: %s\n", ex.what());
                   }
                 });
}

}  // namespace tessivane::app
