// The only file of the pairing module that sees Asio networking and Beast.
#include "pairing/server.h"

#include "pairing/connection_choice.h"
#include "platform/system_info.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

namespace tessivane::pairing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct PairListener::Impl {
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

PairListener::PairListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PairListener::PairListener(PairListener&&) noexcept = default;
PairListener& PairListener::operator=(PairListener&&) noexcept = default;
PairListener::~PairListener() = default;
std::uint16_t PairListener::port() const { return impl_->port; }

std::expected<PairListener, std::string> bind_pair_listener(runtime::Runtime& runtime, std::uint32_t ipv4) {
  tcp::endpoint endpoint(asio::ip::address_v4(ipv4), 0);
  auto impl = std::make_unique<PairListener::Impl>(PairListener::Impl{tcp::acceptor(runtime.context())});
  error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return std::unexpected("Failed to bind LAN listener on " + endpoint.address().to_string() + ": " + ec.message());
  auto local = impl->acceptor.local_endpoint(ec);
  if (ec) {
    error_code ignored;
    impl->acceptor.close(ignored);
    return std::unexpected("Failed to read bound address: " + ec.message());
  }
  impl->port = local.port();
  return PairListener(std::move(impl));
}

namespace {

using namespace std::chrono_literals;

using RequestParser = bhttp::request_parser<bhttp::string_body>;

// A connection opened moments ago, or just answered, whose request is still on its way is given
// this long to show its first byte before it counts as idle, for the stop and for the caps.
constexpr std::chrono::milliseconds kFirstByteGrace = 250ms;

struct Connection {
  Connection(tcp::socket socket, std::string from, std::uint64_t accepted)
      : stream(std::move(socket)), peer(std::move(from)), order(accepted) {}
  beast::tcp_stream stream;
  std::string peer;     // the address it came from
  std::uint64_t order;  // lower was accepted earlier
  ConnectionStage stage = ConnectionStage::idle;
  // When it entered its stage: for an idle one, when it began to wait for a request.
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool idle() const { return stage == ConnectionStage::idle; }
  void enter(ConnectionStage next) {
    stage = next;
    since = std::chrono::steady_clock::now();
  }
  // A request that has not been read yet counts as a head on its way: its bytes wait in the
  // system, or the connection has waited less than the grace for them.
  ConnectionStage stage_now(std::chrono::steady_clock::time_point now) const {
    if (!idle()) return stage;
    error_code ec;
    if (now - since < kFirstByteGrace || (stream.socket().available(ec) > 0 && !ec)) return ConnectionStage::head;
    return stage;
  }
};

struct Server;
runtime::Task<void> serve_connection(std::shared_ptr<Server> server, std::shared_ptr<Connection> c);

// Two thirds of the open files stay with the panel however many connections the LAN offers.
ServerLimits within_open_file_limit(ServerLimits limits) {
  if (std::uint64_t files = platform::open_file_limit(); files > 0)
    limits.connections =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(files / 3, 1), limits.connections));
  return limits;
}

// Everything runs on the server task's strand, so none of this needs a lock.
struct Server : std::enable_shared_from_this<Server> {
  Server(asio::any_io_executor ex, tcp::acceptor a, PairServerState s, runtime::Signal st, ServerLimits l)
      : executor(std::move(ex)),
        acceptor(std::move(a)),
        state(std::move(s)),
        stop(std::move(st)),
        limits(within_open_file_limit(l)) {}

  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  PairServerState state;
  runtime::Signal stop;
  ServerLimits limits;
  std::set<std::shared_ptr<Connection>> connections;
  std::uint64_t accepted = 0;
  bool stopping = false;
  runtime::Signal drained;
  std::optional<std::string> error;

  void adopt(tcp::socket socket) {
    error_code ec;
    std::string peer = socket.remote_endpoint(ec).address().to_string();
    if (ec || !make_room_for(peer)) return;  // the socket closes here
    // An answer is first offered without waiting (write_reply).
    socket.non_blocking(true, ec);
    if (ec) return;
    auto c = std::make_shared<Connection>(std::move(socket), std::move(peer), accepted++);
    connections.insert(c);
    asio::co_spawn(executor, serve_connection(shared_from_this(), c), asio::detached);
  }

  // Closes the connection that make_room chooses, if any; false when the newcomer is not taken.
  bool make_room_for(const std::string& peer) {
    std::vector<HeldConnection> held;
    std::vector<const std::shared_ptr<Connection>*> whose;
    held.reserve(connections.size());
    whose.reserve(connections.size());
    const auto now = std::chrono::steady_clock::now();
    for (const auto& c : connections) {
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - c->since);
      held.push_back({c->peer, c->stage_now(now), c->order, waited});
      whose.push_back(&c);
    }
    auto room = make_room(
        held, peer,
        {.total = limits.connections, .per_peer = limits.connections_per_peer, .crowded_body = limits.crowded_body});
    if (room.give_up) {
      // Its task sees the close and ends; the descriptor is free at once.
      auto victim = *whose[*room.give_up];
      connections.erase(victim);
      victim->stream.close();
    }
    return room.admit;
  }

  // Stops accepting. Connections that were already established (the listener's backlog
  // included) are served; those that are neither reading nor answering a request are closed
  // after a short grace, the others end after their answer.
  void begin_shutdown() {
    if (stopping) return;
    stopping = true;
    error_code ec;
    acceptor.cancel(ec);
    acceptor.non_blocking(true, ec);
    for (;;) {
      tcp::socket socket(executor);
      acceptor.accept(socket, ec);
      if (ec) break;
      adopt(std::move(socket));
    }
    acceptor.close(ec);
    if (connections.empty()) drained.set();
  }
  void close_idle_connections() {
    for (const auto& c : connections)
      if (c->idle()) c->stream.cancel();
  }
  void forget(const std::shared_ptr<Connection>& c) {
    connections.erase(c);
    if (stopping && connections.empty()) drained.set();
  }
};

bool is_transient_accept_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::interrupted;
}

std::string serialize_reply(const PageReply& reply, bool keep_alive, bool head_only) {
  bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(reply.status), 11};
  if (!reply.content_type.empty()) response.set(bhttp::field::content_type, reply.content_type);
  response.body() = reply.body;
  response.keep_alive(keep_alive);
  response.prepare_payload();
  if (head_only) response.body().clear();
  std::ostringstream wire;
  wire << response;
  return std::move(wire).str();
}

// The system takes a whole answer of this page at once unless its peer has stopped reading; only
// then does the connection wait on its peer, and only then may it be given up for a newcomer.
runtime::Task<bool> write_reply(Connection& c, const PageReply& reply, bool keep_alive, bool head_only,
                                std::chrono::milliseconds limit) {
  std::string wire = serialize_reply(reply, keep_alive, head_only);
  error_code ec;
  std::size_t sent = c.stream.socket().write_some(asio::buffer(wire), ec);
  if (ec && ec != asio::error::would_block) co_return false;
  if (sent == wire.size()) co_return true;
  c.enter(ConnectionStage::delivering);
  c.stream.expires_after(limit);
  std::tuple<error_code, std::size_t> written =
      co_await asio::async_write(c.stream, asio::buffer(wire) + sent, asio::as_tuple(asio::use_awaitable));
  co_return !std::get<0>(written);
}

// The answer to a request that could not be read whole, when it deserves one.
std::optional<PageReply> unreadable_request_reply(const error_code& ec) {
  if (ec == bhttp::error::body_limit)
    return plain_reply(413, "Failed to buffer the request body: length limit exceeded");
  if (ec == bhttp::error::header_limit) return PageReply{431, {}, {}};
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
    return PageReply{400, {}, {}};
  return std::nullopt;
}

// Waits up to `limit` for the first bytes of the next request when none are buffered yet.
runtime::Task<bool> await_request_start(Connection& c, beast::flat_buffer& buffer, std::chrono::milliseconds limit) {
  if (buffer.size() > 0) co_return true;
  c.stream.expires_after(limit);
  std::tuple<error_code, std::size_t> read =
      co_await c.stream.async_read_some(buffer.prepare(1024), asio::as_tuple(asio::use_awaitable));
  buffer.commit(std::get<1>(read));
  co_return !std::get<0>(read);
}

// The head within its own short deadline, then the body within another.
runtime::Task<error_code> read_request(Connection& c, beast::flat_buffer& buffer, RequestParser& parser,
                                       const ServerLimits& limits) {
  c.stream.expires_after(limits.head);
  std::tuple<error_code, std::size_t> read =
      co_await bhttp::async_read_header(c.stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(read) || parser.is_done()) co_return std::get<0>(read);
  c.enter(ConnectionStage::body);
  c.stream.expires_after(limits.body);
  read = co_await bhttp::async_read(c.stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  co_return std::get<0>(read);
}

runtime::Task<void> serve_requests(std::shared_ptr<Server> server, std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  for (;;) {
    c->enter(ConnectionStage::idle);
    if (!co_await await_request_start(*c, buffer, server->limits.idle)) co_return;
    c->enter(ConnectionStage::head);
    RequestParser parser;
    parser.body_limit(server->limits.body_bytes);
    parser.header_limit(static_cast<std::uint32_t>(server->limits.header_bytes));
    if (error_code ec = co_await read_request(*c, buffer, parser, server->limits)) {
      auto refusal = unreadable_request_reply(ec);
      if (refusal && !server->stopping) (void)co_await write_reply(*c, *refusal, false, false, server->limits.write);
      co_return;
    }
    c->enter(ConnectionStage::handling);
    auto& request = parser.get();
    std::optional<std::string> content_type;
    if (auto found = request.find(bhttp::field::content_type); found != request.end())
      content_type = std::string(found->value());
    bool head_only = request.method() == bhttp::verb::head;
    bool keep_alive = request.keep_alive();
    PageReply reply = co_await route_pair_request(server->state, std::string(request.method_string()),
                                                  std::string(request.target()), std::move(content_type),
                                                  std::move(request.body()));
    keep_alive = keep_alive && !server->stopping;
    bool sent = co_await write_reply(*c, reply, keep_alive, head_only, server->limits.write);
    if (!sent || !keep_alive || server->stopping) co_return;
  }
}

runtime::Task<void> serve_connection(std::shared_ptr<Server> server, std::shared_ptr<Connection> c) {
  try {
    co_await serve_requests(server, c);
  } catch (const std::exception& e) {
    log_line(std::string("[pairing] request failed: ") + e.what());
  }
  error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  c->stream.close();
  server->forget(c);
}

runtime::Task<void> accept_connections(std::shared_ptr<Server> server) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    std::tuple<error_code, tcp::socket> accepted =
        co_await server->acceptor.async_accept(executor, asio::as_tuple(asio::use_awaitable));
    error_code ec = std::get<0>(accepted);
    // A connection accepted before the listener closed is served, even during the stop.
    if (!ec) server->adopt(std::move(std::get<1>(accepted)));
    if (server->stopping) co_return;
    if (ec && is_transient_accept_error(ec)) {
      co_await runtime::sleep(100ms);
      continue;
    }
    if (ec) {
      server->error = ec.message();
      server->stop.set();
      co_return;
    }
  }
}

runtime::Task<void> stop_gracefully(std::shared_ptr<Server> server) {
  server->begin_shutdown();
  co_await runtime::sleep(kFirstByteGrace);
  server->close_idle_connections();
}

}  // namespace

runtime::Task<void> run_pairing_server(PairListener listener, PairServerState state, runtime::Signal stop,
                                       std::chrono::milliseconds hard_limit, ServerLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  auto server =
      std::make_shared<Server>(executor, std::move(listener.impl().acceptor), std::move(state), stop, limits);
  asio::co_spawn(executor, accept_connections(server), asio::detached);
  const auto started = std::chrono::steady_clock::now();
  bool stopped = co_await stop.wait_for(hard_limit);
  if (stopped) {
    asio::co_spawn(executor, stop_gracefully(server), asio::detached);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hard_limit - (std::chrono::steady_clock::now() - started));
    bool drained = false;
    if (left.count() > 0) drained = co_await server->drained.wait_for(left);
    if (drained) {
      if (server->error) log_line("[pairing] server exited with error: " + *server->error);
      co_return;
    }
  }
  // Said before the listener goes: whoever sees the page refuse connections can read why.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(hard_limit).count();
  log_line("[pairing] server hard-stopped after " + std::to_string(seconds) + "s (graceful shutdown hung)");
  server->begin_shutdown();
  server->close_idle_connections();
}

}  // namespace tessivane::pairing
