#include "pairing/cleanup.h"
#include "pairing/server.h"

#include "pairing_fixture.h"
#include "phone_client.h"

#include <netinet/tcp.h>

#include <future>

namespace tessivane::pairing {
namespace {

using fakes::HttpReply;
using fakes::phone_get;
using fakes::phone_post;
using fakes::PhoneReply;
using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7F000001;
const std::string kHost = "127.0.0.1";
const std::string kForm = "application/x-www-form-urlencoded";

// The pairing web server on loopback, for a session armed by hand as start_pairing would.
class PairServer : public PairingFixture {
 protected:
  void serve(std::chrono::milliseconds hard_limit = 30s, ServerLimits limits = {}) {
    auto listener = bind_pair_listener(runtime, kLoopback);
    ASSERT_TRUE(listener) << listener.error();
    port = listener->port();
    runtime.spawn(run_pairing_server(std::move(*listener), PairServerState{deps, state}, stop, hard_limit, limits));
  }
  void arm() {
    state->with_lock([&](PairingRecord& r) {
      ++r.session_generation;
      r.nonce = nonce;
      r.status = SessionStatus::waiting_for_token;
      r.server_shutdown.emplace(stop);
    });
  }
  PhoneReply get(const std::string& target, const std::string& method = "GET") {
    return phone_get(kHost, port, target, method);
  }
  PhoneReply post(const std::string& body, std::optional<std::string> type = kForm) {
    return phone_post(kHost, port, body, std::move(type));
  }
  std::string submit_body(const std::string& token = kTestToken) { return "nonce=" + nonce + "&token=" + token; }
  static std::string error_page(const std::string& message) { return pairing_error_page(message); }
  // The listener closes moments after the stop; a refused connection is the sign.
  bool refuses_connections() {
    for (int i = 0; i < 100; ++i) {
      int fd = fakes::connect_to(kHost, port);
      if (fd < 0) return true;
      ::close(fd);
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // A connection from another loopback address, as a second device on the LAN would make; with
  // `small_window` it offers a small window in small segments, as a peer that means to stall the
  // server's writes would.
  int connect_from(const char* from, bool small_window = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int window = 4096, segment = 536;
    if (small_window && (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window) != 0 ||
                         ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0))
      ADD_FAILURE() << "cannot shrink the window of " << from;
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::inet_pton(AF_INET, kHost.c_str(), &remote.sin_addr);
    remote.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
      ADD_FAILURE() << "cannot connect from " << from;
    return fd;
  }
  // A neighbour that pipelines GETs and never reads the answers; returns once the server has
  // stopped taking its requests, so that the server's write waits on it.
  int never_reading_neighbour(const char* from) {
    int fd = connect_from(from, true);
    const std::string request = "GET /pair?s=0 HTTP/1.1\r\nHost: a\r\n\r\n";
    std::string stream;
    while (stream.size() < 64 * 1024) stream += request;
    std::size_t sent = 0;
    auto give_up = std::chrono::steady_clock::now() + 10s;
    for (int quiet = 0; quiet < 5 && std::chrono::steady_clock::now() < give_up;) {
      ssize_t n = ::send(fd, stream.data() + sent % request.size(), stream.size() - request.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        quiet = 0;
      } else {
        ++quiet;
        std::this_thread::sleep_for(50ms);
      }
    }
    return fd;
  }
  // Whether the server closed `fd` within `limit` (answers it may have sent before are skipped).
  static bool closed_within(int fd, std::chrono::milliseconds limit) {
    char buffer[4096];
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
  }
  // Whether the server has closed `fd`, nothing being read from it.
  static bool hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
  // Whether `fd` is still open from the server's side, with nothing unread.
  static bool still_open(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  runtime::Signal stop;
  std::uint16_t port = 0;
  std::string nonce = random_hex_id();
};

TEST_F(PairServer, PageAnswersInTheOrderOfItsChecks) {
  serve();
  EXPECT_EQ(get("/pair?s=" + nonce).status, 404) << "no session yet";
  EXPECT_EQ(get("/pair?s=" + nonce).body, error_page("No active pairing session."));
  arm();
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/pair", 400, "Failed to deserialize query string: missing field `s`"},
      {"/pair?s=a&s=b", 400, "Failed to deserialize query string: duplicate field `s`"},
      {"/pair?s=", 403, error_page("Invalid pairing link.")},
      {"/pair?s=" + nonce.substr(1), 403, error_page("Invalid pairing link.")},
      {"/pair?s=" + nonce + "0", 403, error_page("Invalid pairing link.")},
      {"/pair?s=" + nonce + "&x=1", 200, token_form_page(nonce)},
      {"/", 404, ""},
      {"/pair/", 404, ""},
  };
  for (const auto& c : cases) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  auto page = get("/pair?s=" + nonce);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(fakes::hidden_nonce(page.body), nonce);
  auto put = get("/pair?s=" + nonce, "PUT");
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.body, "");
  auto head = get("/pair?s=" + nonce, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(status(), SessionStatus::waiting_for_token);
}

TEST_F(PairServer, SubmitRefusalsChangeNothing) {
  serve();
  arm();
  const std::string malformed = error_page("Malformed bot token. Expected format: 123456789:AAH... (see @BotFather).");
  struct Case {
    std::string body;
    std::optional<std::string> type;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {submit_body(), std::nullopt, 415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {R"({"nonce":"x"})", "application/json", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"", kForm, 422, "Failed to deserialize form body: missing field `nonce`"},
      {"nonce=" + nonce, kForm, 422, "Failed to deserialize form body: missing field `token`"},
      {submit_body() + "&nonce=x", kForm, 422, "Failed to deserialize form body: duplicate field `nonce`"},
      {"nonce=wrong&token=12:short", kForm, 400, malformed},
      {"nonce=wrong&token=" + kTestToken, kForm, 403, error_page("Invalid pairing link.")},
      {"nonce=" + nonce + "&token=+" + kTestToken, kForm, 400, malformed},
  };
  for (const auto& c : cases) {
    auto reply = post(c.body, c.type);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  auto large = post(submit_body() + "&pad=" + std::string(8000, 'x'));
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(status(), SessionStatus::waiting_for_token);
  EXPECT_EQ(read(&PairingRecord::session_generation), 1u);
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(PairServer, AcceptedTokenGetsTheRedirectToTheBot) {
  serve();
  arm();
  auto reply = post(submit_body(), kForm + "; charset=UTF-8");
  ASSERT_EQ(reply.status, 200);
  auto param = read(&PairingRecord::session_id);
  ASSERT_TRUE(param);
  EXPECT_EQ(reply.body, token_received_page(settings, "tessivane_test_bot", *param));
  EXPECT_EQ(shell.wait_for("pair-token-received", 0ms)->payload.dump(),
            "{\"token_masked\":\"123456\u2026:\u20262345\"}");
  EXPECT_TRUE(stop.is_set());
  EXPECT_FALSE(state->with_lock([](const PairingRecord& r) { return r.server_shutdown.has_value(); }));
  EXPECT_FALSE(read(&PairingRecord::timeout_task));
  EXPECT_TRUE(read(&PairingRecord::worker_task));
  EXPECT_EQ(read(&PairingRecord::token), kTestToken);
  EXPECT_EQ(status(), SessionStatus::waiting_for_user);
  EXPECT_EQ(read(&PairingRecord::session_generation), 2u);
  EXPECT_EQ(get("/pair?s=" + nonce).status, 0) << "the server stopped once the token was accepted";
}

TEST_F(PairServer, TwoConcurrentSubmitsOneWins) {
  serve();
  arm();
  auto [a, b] = fakes::phone_post_twice(kHost, port, submit_body());
  std::vector<int> statuses = {a.status, b.status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  EXPECT_EQ((a.status == 409 ? a : b).body, error_page("Pairing session already completed."));
  EXPECT_EQ(read(&PairingRecord::session_generation), 2u);
}

TEST_F(PairServer, WorkerFailureIsShownEscaped) {
  telegram.script("getMe", HttpReply{401, "", R"({"ok":false,"description":"<b>Unauthorized</b>"})"});
  serve();
  arm();
  auto reply = post(submit_body());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, error_page("Pairing failed: getMe: <b>Unauthorized</b> (check the bot token). Return to "
                                   "Tessivane on your computer to retry."));
  EXPECT_NE(reply.body.find("getMe: &lt;b&gt;Unauthorized"), std::string::npos);
}

TEST_F(PairServer, CancelDuringTheWaitShowsTheCancellation) {
  telegram.script("deleteWebhook", HttpReply{200, "", R"({"ok":true})", "application/json", 4s});
  serve();
  arm();
  auto reply = std::async(std::launch::async, [&] { return post(submit_body()); });
  ASSERT_TRUE(shell.wait_for("pair-token-received", 5s));
  runtime.block_on(cancel_session(deps, state));
  EXPECT_EQ(reply.get().body, error_page("Pairing was cancelled on your computer. Start a new pairing session from "
                                         "Tessivane to retry."));
}

TEST_F(PairServer, GracefulStopLetsTheRequestInProgressFinish) {
  telegram.script("deleteWebhook", HttpReply{200, "", R"({"ok":true})", "application/json", 1s});
  serve();
  arm();
  testing::internal::CaptureStderr();
  int idle = fakes::connect_to(kHost, port);  // an idle connection does not hold the stop up
  auto reply = std::async(std::launch::async, [&] { return post(submit_body()); });
  ASSERT_TRUE(shell.wait_for("pair-token-received", 5s));
  EXPECT_TRUE(refuses_connections()) << "a stopped server accepts no connection";
  EXPECT_EQ(reply.get().status, 200);
  char byte;
  EXPECT_LE(::recv(idle, &byte, 1, 0), 0);
  ::close(idle);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PairServer, HardLimitEndsAHungShutdown) {
  testing::internal::CaptureStderr();
  serve(1500ms);
  arm();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(refuses_connections());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pairing] server hard-stopped after 1s (graceful shutdown hung)\n");
}

TEST_F(PairServer, SilentAndSlowConnectionsAreClosedOnTheirOwnDeadlines) {
  ServerLimits limits;
  limits.idle = 2000ms;
  limits.head = 300ms;
  serve(30s, limits);
  arm();
  int silent = fakes::connect_to(kHost, port);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(500ms);
  int slow = fakes::connect_to(kHost, port);
  ASSERT_GE(slow, 0);
  const char partial[] = "GET /pair?s=x HTTP/1.1\r\nHost: a\r\n";
  ::send(slow, partial, sizeof partial - 1, MSG_NOSIGNAL);
  EXPECT_TRUE(closed_within(slow, 5s)) << "a head that never ends is cut at the head deadline";
  EXPECT_TRUE(still_open(silent)) << "a connection yet to send its first byte has the longer idle limit";
  // The silent one is still served; between requests a connection has the idle limit again.
  auto page = fakes::phone_exchange_on(silent, "GET /pair?s=" + nonce + " HTTP/1.1\r\nHost: a\r\n\r\n", 500ms);
  EXPECT_EQ(page.status, 200);
  int keep_alive = fakes::connect_to(kHost, port);
  std::string request = "GET /pair?s=" + nonce + " HTTP/1.1\r\nHost: a\r\n\r\n";
  ::send(keep_alive, request.data(), request.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(100ms);
  char answer[16384];
  EXPECT_GT(::recv(keep_alive, answer, sizeof answer, MSG_DONTWAIT), 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(still_open(keep_alive)) << "past the head deadline, a kept-alive connection waits on";
  EXPECT_TRUE(closed_within(keep_alive, 5s));
  ::close(slow);
  ::close(keep_alive);
}

TEST_F(PairServer, ConnectionCapsGiveWayToTheNewcomer) {
  ServerLimits limits;
  limits.connections = 4;
  limits.connections_per_peer = 2;
  serve(30s, limits);
  arm();
  // A neighbour at its own limit gives up its oldest connection.
  int a1 = connect_from("127.0.0.2"), a2 = connect_from("127.0.0.2"), a3 = connect_from("127.0.0.2");
  EXPECT_TRUE(closed_within(a1, 2s));
  int b1 = connect_from("127.0.0.3"), b2 = connect_from("127.0.0.3");
  // The server is full: the phone gets in at the cost of the oldest connection of a peer holding
  // the most, and is answered.
  EXPECT_EQ(get("/pair?s=" + nonce).status, 200);
  EXPECT_TRUE(closed_within(a2, 2s));
  for (int fd : {a3, b1, b2}) EXPECT_TRUE(still_open(fd)) << "only one connection makes room per newcomer";
  for (int fd : {a1, a2, a3, b1, b2}) ::close(fd);
}

TEST_F(PairServer, AnswersThatWaitOnTheirPeerGiveWayToTheNewcomer) {
  ServerLimits limits;
  limits.connections = 2;
  limits.write = 60s;  // no deadline frees a slot during the test
  serve(90s, limits);
  arm();
  int older = never_reading_neighbour("127.0.0.2"), younger = never_reading_neighbour("127.0.0.3");
  auto page = get("/pair?s=" + nonce);
  EXPECT_EQ(page.status, 200) << "the phone is answered while every slot holds an answer nobody reads";
  EXPECT_TRUE(closed_within(older, 2s)) << "the older waiting answer made room";
  EXPECT_FALSE(hung_up(younger)) << "only one connection makes room per newcomer";
  ::close(older);
  ::close(younger);
}

// The phone's connection, of one connection's share like the neighbour's, whose unfinished
// head makes room for a newcomer: older or younger than the phone's.
TEST_F(PairServer, AnUnfinishedHeadGoesBeforeThePhoneOfEqualShare) {
  ServerLimits limits;
  limits.connections = 2;
  serve(30s, limits);
  arm();
  const std::string form = fakes::post_request(kHost, "nonce=" + std::string(64, '0') + "&token=" + kTestToken);
  const std::size_t body = form.find("\r\n\r\n") + 4;
  struct Case {
    const char* name;
    bool phone_first;
    std::string sent, rest;
    int status;
  };
  const Case cases[] = {
      {"a body on its way, a slow Wi-Fi's", true, form.substr(0, body), form.substr(body), 403},
      {"a connection made a moment ago, its request still on its way", false, "",
       "GET /pair?s=" + nonce + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 200},
  };
  const std::string partial = "GET /pair?s=x HTTP/1.1\r\nHost: a\r\n";
  for (const auto& c : cases) {
    int phone = -1, slow = -1;
    auto phone_begins = [&] {
      phone = fakes::connect_to(kHost, port);
      ::send(phone, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    };
    auto neighbour_begins = [&] {
      slow = connect_from("127.0.0.2");
      ::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL);
    };
    if (c.phone_first) phone_begins();
    std::this_thread::sleep_for(100ms);
    neighbour_begins();
    std::this_thread::sleep_for(100ms);
    if (!c.phone_first) phone_begins();
    int newcomer = connect_from("127.0.0.3");
    EXPECT_TRUE(closed_within(slow, 2s)) << c.name;
    EXPECT_EQ(fakes::phone_exchange_on(phone, c.rest, 2s).status, c.status) << c.name;
    ::close(slow);
    ::close(newcomer);
    std::this_thread::sleep_for(100ms);  // the server lets the newcomer go
  }
}

}  // namespace
}  // namespace tessivane::pairing
