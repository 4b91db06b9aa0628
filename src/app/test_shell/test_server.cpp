#include "app/test_shell/test_server.h"

#include "app/test_shell/connection_table.h"
#include "app/test_shell/request_guard.h"
#include "runtime/signal.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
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
using Stream = beast::tcp_stream;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using runtime::Task;

namespace {

constexpr auto kEventPoll = std::chrono::milliseconds(20);
// A page holds a handful of connections; the rest of the open files belong to the backend.
constexpr std::size_t kMaxConnections = 128;
// How long a request may take to arrive (an idle keep-alive connection included) and an answer
// to leave; a browser simply connects again.
constexpr auto kReadTime = std::chrono::seconds(60);
constexpr auto kWriteTime = std::chrono::seconds(30);
constexpr auto kEventHeartbeat = std::chrono::seconds(15);
// A failed accept (out of open files) is tried again after this pause, not given up for good.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view type = "application/json") {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Added last, after the page's own headers: a second policy header leaves the page's intact.
void forbid_framing(Response& res) {
  for (const auto& [name, value] : kNoFramingHeaders) res.insert(name, value);
}

// The event stream's head, written by hand as the stream never ends.
std::string event_stream_head() {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
  for (const auto& [name, value] : kNoFramingHeaders) head.append(name).append(": ").append(value).append("\r\n");
  return head + "Connection: keep-alive\r\n\r\n";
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
        hub(std::move(hub)), connections(kMaxConnections) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  const std::uint16_t port;  // the bound one, which a Host must name
  const std::string secret;
  TestServerHandlers handlers;
  std::shared_ptr<EventHub> hub;
  ConnectionTable connections;

  static Task<void> accept_loop(Impl* self);
  static Task<void> session(Impl* self, std::shared_ptr<Stream> stream, std::uint64_t id);
  static Task<void> stream_events(Impl* self, Stream& stream);
  static Task<Response> answer_ipc(Impl* self, const Request& req);
  std::optional<Response> refusal(const Request& req, const RequestFacts& facts, std::optional<Route> route) const;
  Response answer_simple(const Request& req, Route route);
  Response answer_asset(const Request& req);
};

// Ends a connection from any thread: the close runs on the connection's own strand.
ConnectionTable::Closer closer_of(const std::shared_ptr<Stream>& stream) {
  return [weak = std::weak_ptr<Stream>(stream)] {
    if (auto held = weak.lock())
      asio::post(held->get_executor(), [held] {
        beast::error_code ignored;
        held->socket().shutdown(tcp::socket::shutdown_both, ignored);
        held->socket().close(ignored);
      });
  };
}

Task<void> TestServer::Impl::accept_loop(Impl* self) {
  asio::steady_timer pause(self->io);
  for (;;) {
    // Kept as a tuple: g++ 12 miscompiles structured bindings of a co_await's result.
    std::tuple<boost::system::error_code, tcp::socket> accepted =
        co_await self->acceptor.async_accept(asio::make_strand(self->io), asio::as_tuple(asio::use_awaitable));
    const boost::system::error_code error = std::get<0>(accepted);
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      pause.expires_after(kAcceptRetry);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto stream = std::make_shared<Stream>(std::move(std::get<1>(accepted)));
    // No room: every place is held by an admitted connection; this one closes as it goes.
    auto id = self->connections.add(closer_of(stream));
    if (!id) continue;
    auto executor = stream->get_executor();
    asio::co_spawn(executor, session(self, std::move(stream), *id), asio::detached);
  }
}

Task<void> TestServer::Impl::session(Impl* self, std::shared_ptr<Stream> stream, std::uint64_t id) {
  struct Leave {
    ConnectionTable& table;
    std::uint64_t id;
    ~Leave() { table.remove(id); }
  } leave{self->connections, id};
  beast::flat_buffer buffer;
  for (;;) {
    Request req;
    stream->expires_after(kReadTime);
    std::tuple<beast::error_code, std::size_t> read =
        co_await http::async_read(*stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(read)) co_return;
    stream->expires_never();  // a command may take its time; its answer gets its own bound
    const std::optional<Route> route = route_of(view(req.method_string()), view(req.target()));
    Response res;
    const RequestFacts facts = facts_of(req);
    if (auto refused = self->refusal(req, facts, route)) {
      res = std::move(*refused);
    } else {
      if (*route != Route::asset || presents_secret(facts, self->secret)) self->connections.admit(id);
      if (*route == Route::events) {
        co_await stream_events(self, *stream);
        co_return;
      }
      // Not a conditional expression: g++ 12 mishandles a co_await inside one.
      if (*route == Route::ipc)
        res = co_await answer_ipc(self, req);
      else
        res = self->answer_simple(req, *route);
    }
    forbid_framing(res);
    bool keep = res.keep_alive();
    stream->expires_after(kWriteTime);
    std::tuple<beast::error_code, std::size_t> written =
        co_await http::async_write(*stream, res, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(written) || !keep) co_return;
  }
}

// A refused caller gets its answer and loses the connection: it has nothing more to ask.
std::optional<Response> TestServer::Impl::refusal(const Request& req, const RequestFacts& facts,
                                                  std::optional<Route> route) const {
  std::optional<Response> res;
  if (!route)
    res = make_response(req, http::status::bad_request, R"({"error":"refused: the target must be a path"})");
  else if (auto refused = judge_request(facts, *route, port, secret))
    res = make_response(req, static_cast<http::status>(refused->status), std::move(refused->body));
  if (res) {
    res->keep_alive(false);
    res->prepare_payload();
  }
  return res;
}

Task<void> TestServer::Impl::stream_events(Impl* self, Stream& stream) {
  auto subscriber = self->hub->subscribe();
  std::string batch = event_stream_head() + ": connected\n\n";
  asio::steady_timer timer(stream.get_executor());
  auto quiet_since = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard lock(subscriber->mutex);
      for (auto& m : subscriber->pending) batch += "data: " + m + "\n\n";
      subscriber->pending.clear();
    }
    // A comment now and then finds out a page that has gone, which would otherwise hold its
    // place in the connection table for good.
    if (batch.empty() && std::chrono::steady_clock::now() - quiet_since >= kEventHeartbeat) batch = ":\n\n";
    if (!batch.empty()) {
      stream.expires_after(kWriteTime);
      std::tuple<boost::system::error_code, std::size_t> w =
          co_await asio::async_write(stream, asio::buffer(batch), asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(w)) co_return;
      stream.expires_never();
      batch.clear();
      quiet_since = std::chrono::steady_clock::now();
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
  // The guard has let the caller through: it holds the secret, which is all it asked.
  if (route == Route::access) return make_response(req, http::status::no_content, "", "text/plain");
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
