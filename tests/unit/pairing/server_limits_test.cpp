// The pairing web server's deadlines and connection limits: what it closes, and what it keeps
// for the phone, when peers are slow, never read, or never send their bodies.
#include "pair_server_fixture.h"

#include <sys/resource.h>

#include <filesystem>

namespace tessivane::pairing {
namespace {

using fakes::HttpReply;
using fakes::PhoneReply;
using namespace std::chrono_literals;

TEST_F(PairServer, SilentAndSlowConnectionsAreClosedOnTheirOwnDeadlines) {
  ServerLimits limits;
  limits.idle = 5000ms;
  limits.head = 300ms;
  limits.body = 300ms;
  serve(30s, limits);
  arm();
  int silent = fakes::connect_to(kHost, port);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(500ms);
  int slow = fakes::connect_to(kHost, port), bodiless = fakes::connect_to(kHost, port);
  ASSERT_GE(slow, 0);
  ASSERT_GE(bodiless, 0);
  const char partial[] = "GET /pair?s=x HTTP/1.1\r\nHost: a\r\n";
  ::send(slow, partial, sizeof partial - 1, MSG_NOSIGNAL);
  const std::string form = fakes::post_request(kHost, "nonce=x&token=y");
  ::send(bodiless, form.data(), form.find("\r\n\r\n") + 4, MSG_NOSIGNAL);
  EXPECT_TRUE(closed_within(slow, 4s)) << "a head that never ends is cut at the head deadline";
  EXPECT_TRUE(closed_within(bodiless, 4s)) << "a body that never comes is cut at the body deadline";
  EXPECT_TRUE(still_open(silent)) << "a connection yet to send its first byte has the longer idle limit";
  // The silent one is still served; between requests a connection has the idle limit again.
  auto page = fakes::phone_exchange_on(
      silent, "GET /pair?s=" + nonce + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", kLoadedMachineRoom);
  EXPECT_EQ(page.status, 200);
  int keep_alive = fakes::connect_to(kHost, port);
  std::string request = "GET /pair?s=" + nonce + " HTTP/1.1\r\nHost: a\r\n\r\n";
  ::send(keep_alive, request.data(), request.size(), MSG_NOSIGNAL);
  pollfd answered{keep_alive, POLLIN, 0};
  ASSERT_EQ(::poll(&answered, 1, static_cast<int>(kLoadedMachineRoom.count())), 1);
  char answer[16384];
  EXPECT_GT(::recv(keep_alive, answer, sizeof answer, MSG_DONTWAIT), 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(still_open(keep_alive)) << "past the head deadline, a kept-alive connection waits on";
  EXPECT_TRUE(closed_within(keep_alive, limits.idle + 4s));
  ::close(slow);
  ::close(bodiless);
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
  EXPECT_TRUE(closed_within(a1, kLoadedMachineRoom));
  int b1 = connect_from("127.0.0.3"), b2 = connect_from("127.0.0.3");
  // The server is full: the phone gets in at the cost of the oldest connection of a peer holding
  // the most, and is answered.
  EXPECT_EQ(get("/pair?s=" + nonce).status, 200);
  EXPECT_TRUE(closed_within(a2, kLoadedMachineRoom));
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
  EXPECT_TRUE(closed_within(older, kLoadedMachineRoom)) << "the older waiting answer made room";
  EXPECT_FALSE(hung_up(younger)) << "only one connection makes room per newcomer";
  ::close(older);
  ::close(younger);
}

// The phone's connection, of one connection's share like the neighbour's, whose unfinished
// head makes room for a newcomer: older or younger than the phone's.
TEST_F(PairServer, AnUnfinishedHeadGoesBeforeThePhoneOfEqualShare) {
  ServerLimits limits;
  limits.connections = 2;
  limits.head = 60s;  // no deadline closes the unfinished head during the test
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
    EXPECT_TRUE(closed_within(slow, kLoadedMachineRoom)) << c.name;
    EXPECT_EQ(fakes::phone_exchange_on(phone, c.rest, kLoadedMachineRoom).status, c.status) << c.name;
    ::close(slow);
    ::close(newcomer);
    std::this_thread::sleep_for(100ms);  // the server lets the newcomer go
  }
}

// A lossy Wi-Fi holds a body back. On a page with room it is read long after its head; on a full
// one, a body that has waited as long as a full page keeps one gives way to a newcomer, though it
// is its address's only one and another address's younger body is there to choose.
TEST_F(PairServer, ALateBodyIsReadOnAPageWithRoomAndGivesWayOnAFullOne) {
  ServerLimits limits;
  limits.connections = 2;
  limits.body = 60s;  // only the page's choice closes a body during the test
  limits.crowded_body = 300ms;
  serve(30s, limits);
  arm();
  const std::string form = fakes::post_request(kHost, "nonce=" + std::string(64, '0') + "&token=" + kTestToken);
  const std::size_t body = form.find("\r\n\r\n") + 4;
  auto head_from = [&](const char* from) {
    int fd = connect_from(from);
    ::send(fd, form.data(), body, MSG_NOSIGNAL);
    return fd;
  };
  int late = head_from("127.0.0.2");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(fakes::phone_exchange_on(late, form.substr(body), kLoadedMachineRoom).status, 403)
      << "a page with room waits for the body";

  int older = head_from("127.0.0.2");
  std::this_thread::sleep_for(500ms);
  int younger = head_from("127.0.0.3");
  std::this_thread::sleep_for(100ms);
  int newcomer = connect_from("127.0.0.4");
  EXPECT_TRUE(closed_within(older, kLoadedMachineRoom)) << "the body that waited longest made room";
  EXPECT_EQ(fakes::phone_exchange_on(younger, form.substr(body), kLoadedMachineRoom).status, 403)
      << "only one connection makes room per newcomer";
  ::close(older);
  ::close(newcomer);
}

// A full page of one connection, its body on its way: the page's own wait for such a body
// (3 s, as no test sets it here) counts from the moment its head is complete. A body that waited
// past it once its head was in gives way to the newcomer; one that came at once after a slow
// head is kept, and the newcomer is turned away.
TEST_F(PairServer, AFullPageKeepsABodyForItsOwnWaitFromTheCompleteHead) {
  ServerLimits limits;
  limits.connections = 1;
  limits.head = 60s;  // the slow head is not cut
  serve(60s, limits);
  arm();
  const std::string form = fakes::post_request(kHost, "nonce=" + std::string(64, '0') + "&token=" + kTestToken);
  const std::size_t body = form.find("\r\n\r\n") + 4;
  const std::size_t first_line = form.find("\r\n") + 2;
  struct Case {
    const char* name;
    std::chrono::milliseconds head_takes, body_waits;
    bool given_up;
  };
  // Each wait is well clear of the 3 s: a loaded machine only adds to what the page sees, and
  // a body counted from its head's first byte, or a wait of 10 s, would turn either answer round.
  const Case cases[] = {
      {"a body that has waited past the wait", 0ms, 4500ms, true},
      {"a body right behind a head that took longer than the wait", 3500ms, 200ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int held = connect_from("127.0.0.2");
    ::send(held, form.data(), first_line, MSG_NOSIGNAL);
    std::this_thread::sleep_for(c.head_takes);
    ::send(held, form.data() + first_line, body - first_line, MSG_NOSIGNAL);
    std::this_thread::sleep_for(c.body_waits);
    auto newcomer = fakes::phone_exchange_on(
        connect_from("127.0.0.3"), "GET /pair?s=" + nonce + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
        kLoadedMachineRoom);
    EXPECT_EQ(newcomer.status, c.given_up ? 200 : 0);
    EXPECT_EQ(fakes::phone_exchange_on(held, form.substr(body), kLoadedMachineRoom).status, c.given_up ? 0 : 403);
    std::this_thread::sleep_for(100ms);  // the server lets the last connection go
  }
}

// The page takes at most a third of the open files it may have when it starts. Bodies on their
// way from as many addresses as it holds fill it: the next newcomer is turned away rather than
// cut one of them, and each body, once sent, is answered.
TEST_F(PairServer, BodiesOnTheirWayFillAThirdOfTheOpenFilesAndAreKept) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(open_now) + 60;
  const auto capacity = static_cast<int>(low.rlim_cur / 3);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ServerLimits limits;
  limits.body = limits.crowded_body = 60s;  // no deadline frees a slot during the test
  serve(30s, limits);
  arm();
  PhoneReply running = get("/pair?s=" + nonce);  // answered once the server has taken its limits
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(running.status, 200);

  const std::string form = fakes::post_request(kHost, "nonce=" + std::string(64, '0') + "&token=" + kTestToken);
  const std::size_t body = form.find("\r\n\r\n") + 4;
  std::vector<int> waiting;
  for (int i = 0; i < capacity; ++i) {
    std::string from = "127.0.1." + std::to_string(i + 1);
    waiting.push_back(connect_from(from.c_str()));
    ::send(waiting.back(), form.data(), body, MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(2s);  // every head is read
  int newcomer = connect_from("127.0.2.1");
  EXPECT_TRUE(closed_within(newcomer, kLoadedMachineRoom))
      << "a full server of bodies on their way turns the newcomer away";
  ::close(newcomer);
  int answered = 0;
  for (int fd : waiting) answered += fakes::phone_exchange_on(fd, form.substr(body), kLoadedMachineRoom).status == 403;
  EXPECT_EQ(answered, capacity);
}

}  // namespace
}  // namespace tessivane::pairing
