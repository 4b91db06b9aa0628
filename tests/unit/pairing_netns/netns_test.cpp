// Phone pairing end to end. The pairing web server binds a LAN address, so every test here runs
// inside a private network namespace that it makes itself (loopback up, a veth pair holding
// 192.168.77.10/24): the test re-runs itself under `unshare -n`, and the phone, the stand-in
// service and the stand-in Telegram API all live inside. Where the namespace cannot be made the
// test is skipped with the reason.
#include "env/env_file.h"
#include "pairing/cleanup.h"
#include "pairing/commands.h"
#include "pairing/pages.h"
#include "pairing/start.h"

#include "pairing_fixture.h"
#include "phone_client.h"
#include "qr_decode.h"
#include "slow_peer/neighbour.h"

#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <regex>

namespace tessivane::pairing {
namespace {

using fakes::HttpReply;
using fakes::PhoneReply;
using namespace std::chrono_literals;

constexpr const char* kInsideMarker = "TESSIVANE_PAIRING_NETNS";
const std::string kLanAddress = "192.168.77.10";
const std::string kNetworkSetup =
    "ip link set lo up && ip link add pv0 type veth peer name pv1 && "
    "ip addr add 192.168.77.10/24 dev pv0 && ip link set pv0 up && ip link set pv1 up";

bool inside_namespace() { return std::getenv(kInsideMarker) != nullptr; }

// Runs the current test again inside a fresh namespace and reports its outcome here.
void run_inside_namespace() {
  std::string probe = "unshare -n sh -c '" + kNetworkSetup + "' 2>&1";
  std::string why;
  if (FILE* pipe = ::popen(probe.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) why.append(buffer, n);
    if (::pclose(pipe) != 0)
      GTEST_SKIP() << "cannot make a private network namespace with a veth pair (needs unshare and ip as root): "
                   << why;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  std::string command = std::string(kInsideMarker) + "=1 unshare -n sh -c '" + kNetworkSetup +
                        " && exec \"$0\" --gtest_filter=\"$1\" --gtest_brief=1' /proc/" + std::to_string(::getpid()) +
                        "/exe '" + filter + "'";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed inside its namespace";
}

#define INSIDE_NAMESPACE()         \
  if (!inside_namespace()) {       \
    run_inside_namespace();        \
    return;                        \
  }

class NamespacePairing : public PairingFixture {
 protected:
  // start_pairing through the command, as the UI calls it.
  PairingStartResult start() {
    auto answer = runtime.block_on(start_pairing_command(deps, state));
    EXPECT_TRUE(answer && *answer) << (answer && !*answer ? answer->error() : "task failed");
    if (!answer || !*answer) return {};
    const auto& json = **answer;
    EXPECT_EQ(json.begin().key(), "qr_svg");
    return PairingStartResult{json["qr_svg"], json["lan_url"], json["candidate_count"]};
  }
  std::uint16_t port_of(const std::string& lan_url) {
    std::smatch m;
    std::regex pattern("^http://192\\.168\\.77\\.10:(\\d+)/pair\\?s=[0-9a-f]{64}$");
    if (!std::regex_match(lan_url, m, pattern)) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
  }
  std::string target_of(const std::string& lan_url) { return lan_url.substr(lan_url.find("/pair")); }

  // The nonce of the token page, as the phone reads it; "" when it has none.
  std::string page_nonce(const PairingStartResult& started) {
    PhoneReply page = fakes::phone_get(kLanAddress, port_of(started.lan_url), target_of(started.lan_url));
    auto nonce = fakes::hidden_nonce(page.body);
    EXPECT_TRUE(nonce) << "the token page holds no nonce: " << page.status;
    return nonce.value_or("");
  }
  // The phone: opens the page, reads the nonce, posts the token.
  PhoneReply phone_pairs(const PairingStartResult& started, const std::string& token = kTestToken) {
    std::uint16_t port = port_of(started.lan_url);
    PhoneReply page = fakes::phone_get(kLanAddress, port, target_of(started.lan_url));
    EXPECT_EQ(page.status, 200);
    auto nonce = fakes::hidden_nonce(page.body);
    EXPECT_TRUE(nonce);
    return fakes::phone_post(kLanAddress, port, "nonce=" + nonce.value_or("") + "&token=" + token);
  }
  std::string pairing_state() {
    auto status = runtime.block_on(get_pairing_status_command(deps, state));
    return status ? (*status)["state"].get<std::string>() : "task failed";
  }
  bool wait_state(const std::string& wanted, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (pairing_state() == wanted) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void cancel() { ASSERT_TRUE(runtime.block_on(cancel_pairing_command(deps, state))); }

  // Neighbours on the LAN (addresses of the namespace, not the phone's): the slow-peer program
  // with `options`, on `count` addresses from 192.168.77.`first`, holding `load` (connections
  // per address, seconds and the interval). They end with the test.
  bool start_neighbours(std::uint16_t port, std::vector<std::string> options, int first, int count,
                        const std::vector<std::string>& load) {
    if (!fakes::add_lan_addresses("192.168.77.", first, count)) return false;
    options.insert(options.end(), {"--addresses", std::to_string(count), "192.168.77." + std::to_string(first),
                                   kLanAddress, std::to_string(port)});
    options.insert(options.end(), load.begin(), load.end());
    return neighbours.start(TESSIVANE_SLOW_PEER, std::move(options));
  }
  // The phone's submit on a slow Wi-Fi: its head, then `late` later its body.
  int slow_submit(std::uint16_t port, const std::string& form, std::chrono::milliseconds late = 300ms) {
    std::string request = fakes::post_request(kLanAddress, form);
    std::size_t body = request.find("\r\n\r\n") + 4;
    int fd = fakes::connect_to(kLanAddress, port);
    if (fd >= 0) ::send(fd, request.data(), body, MSG_NOSIGNAL);
    std::this_thread::sleep_for(late);
    return fakes::phone_exchange_on(fd, request.substr(body), kLoadedMachineRoom).status;
  }
  fakes::LanNeighbour neighbours;
};

TEST_F(NamespacePairing, PhonePairsFromQrCodeToRunningService) {
  INSIDE_NAMESPACE();
  write_env("TELEGRAM_ALLOWED_USERS=111,abc\r\n");
  start_service();
  PairingStartResult started = start();
  ASSERT_NE(port_of(started.lan_url), 0) << started.lan_url;
  EXPECT_EQ(started.candidate_count, 1u);
  auto decoded = fakes::decode_qr_svg(started.qr_svg);
  if (!decoded.has_value() && decoded.error().starts_with("unavailable: ")) ADD_FAILURE() << decoded.error();
  EXPECT_EQ(decoded.value_or(""), started.lan_url);
  EXPECT_EQ(pairing_state(), "waiting_for_token");

  PhoneReply answer = phone_pairs(started);
  ASSERT_EQ(answer.status, 200);
  auto received = shell.wait_for("pair-token-received", 0ms);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->payload["token_masked"], "123456\u2026:\u20262345");
  EXPECT_FALSE(service_running()) << "the worker stops the service before it talks to Telegram";
  auto link = shell.wait_for("pair-deep-link-ready", 0ms);
  ASSERT_TRUE(link);
  std::string deep_link = link->payload["deep_link"];
  EXPECT_NE(answer.body.find("content=\"0;url=" + deep_link + "\""), std::string::npos) << answer.body;
  EXPECT_EQ(fakes::connect_to(kLanAddress, port_of(started.lan_url)), -1) << "the page stops once the token is in";

  std::string param = deep_link.substr(deep_link.find("?start=") + 7);
  telegram.push_message(424242, "/start " + param);
  ASSERT_TRUE(shell.wait_for("pair-user-id-received", 20s));
  ASSERT_TRUE(wait_state("complete", 20s));
  std::string env = env_text();
  EXPECT_NE(env.find("TELEGRAM_BOT_TOKEN=" + kTestToken), std::string::npos) << env;
  EXPECT_NE(env.find("TELEGRAM_CHAT_ID=424242"), std::string::npos) << env;
  EXPECT_NE(env.find("TELEGRAM_ALLOWED_USERS=111,424242"), std::string::npos) << env;
  EXPECT_TRUE(service_running());
  auto status = *runtime.block_on(get_pairing_status_command(deps, state));
  EXPECT_EQ(status["user_id"], 424242);
  EXPECT_EQ(status["deep_link"], deep_link);
  EXPECT_EQ(shell.names(), (std::vector<std::string>{"pair-token-received", "pair-deep-link-ready",
                                                      "pair-user-id-received"}));
  // A new session needs a cancel first.
  auto again = runtime.block_on(start_pairing(deps, state));
  EXPECT_EQ(again->error(), "Pairing already in progress (status=complete). Cancel first.");
}

TEST_F(NamespacePairing, CancelDuringPhase2RestartsTheServiceAndAllowsANewSession) {
  INSIDE_NAMESPACE();
  start_service();
  PairingStartResult started = start();
  ASSERT_EQ(phone_pairs(started).status, 200);
  ASSERT_TRUE(telegram.wait_for_calls("getUpdates", 1, 10s));
  EXPECT_TRUE(read(&PairingRecord::service_stopped_for_pairing));
  cancel();
  EXPECT_EQ(pairing_state(), "idle");
  EXPECT_FALSE(read(&PairingRecord::service_stopped_for_pairing));
  EXPECT_TRUE(service_running());
  EXPECT_TRUE(telegram.wait_no_open_polls(10s)) << "the old session's long poll (of 30 s) was cut";

  PairingStartResult next = start();
  EXPECT_NE(next.lan_url, started.lan_url);
  EXPECT_EQ(pairing_state(), "waiting_for_token");
}

TEST_F(NamespacePairing, Phase1TimeOutClosesThePage) {
  INSIDE_NAMESPACE();
  settings.pairing_token_limit = 1s;
  PairingStartResult started = start();
  auto timeout = shell.wait_for("pair-timeout", 10s);
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->payload["phase"], "phase1");
  EXPECT_EQ(pairing_state(), "idle");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fakes::connect_to(kLanAddress, port_of(started.lan_url)), -1);
}

TEST_F(NamespacePairing, Phase2TimeOutKeepsWaitingForUserUntilCancelled) {
  INSIDE_NAMESPACE();
  settings.pairing_user_limit = 1500ms;
  start_service();
  PairingStartResult started = start();
  ASSERT_EQ(phone_pairs(started).status, 200);
  auto timeout = shell.wait_for("pair-timeout", 15s);
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->payload["phase"], "phase2");
  ASSERT_TRUE(wait_worker());
  EXPECT_TRUE(service_running());
  EXPECT_EQ(pairing_state(), "waiting_for_user");
  EXPECT_EQ(runtime.block_on(start_pairing(deps, state))->error(),
            "Pairing already in progress (status=waiting_for_user). Cancel first.");
}

TEST_F(NamespacePairing, TelegramRefusalReachesThePhoneAndTheUi) {
  INSIDE_NAMESPACE();
  telegram.script("getMe", HttpReply{401, "", R"({"ok":false,"error_code":401,"description":"Unauthorized"})"});
  PairingStartResult started = start();
  PhoneReply answer = phone_pairs(started);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, pairing_error_page("Pairing failed: getMe: Unauthorized (check the bot token). Return to "
                                            "Tessivane on your computer to retry."));
  auto error = shell.wait_for("pair-error", 5s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->payload["message"], "getMe: Unauthorized (check the bot token)");
  EXPECT_EQ(pairing_state(), "waiting_for_user");
}

TEST_F(NamespacePairing, TwoConcurrentSubmitsOneIsTurnedAway) {
  INSIDE_NAMESPACE();
  PairingStartResult started = start();
  std::string nonce = page_nonce(started);
  ASSERT_FALSE(nonce.empty());
  auto [first, second] =
      fakes::phone_post_twice(kLanAddress, port_of(started.lan_url), "nonce=" + nonce + "&token=" + kTestToken);
  std::vector<int> statuses = {first.status, second.status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
}

TEST_F(NamespacePairing, TwoSimultaneousStartsArmOneSession) {
  INSIDE_NAMESPACE();
  auto a = runtime.spawn_with_handle(start_pairing(deps, state));
  auto b = runtime.spawn_with_handle(start_pairing(deps, state));
  auto ra = *a.join_blocking(10s), rb = *b.join_blocking(10s);
  ASSERT_TRUE(ra && rb);
  ASSERT_NE(ra->has_value(), rb->has_value()) << "exactly one start succeeds";
  const auto& won = ra->has_value() ? **ra : **rb;
  const auto& lost = ra->has_value() ? *rb : *ra;
  EXPECT_TRUE(lost.error() == "Pairing session conflict \u2014 another operation started or cancelled meanwhile." ||
              lost.error() == "Pairing already in progress (status=waiting_for_token). Cancel first.")
      << lost.error();
  EXPECT_EQ(fakes::phone_get(kLanAddress, port_of(won.lan_url), target_of(won.lan_url)).status, 200);
}

// A lossy Wi-Fi holds the phone's body back for retransmission timeouts of 1, 2 and 4 s. On a
// page that nobody else crowds, a body 6 s behind its head is read, and the phone pairs.
TEST_F(NamespacePairing, ABodySixSecondsBehindItsHeadIsReadOnAQuietPage) {
  INSIDE_NAMESPACE();
  PairingStartResult started = start();
  std::string nonce = page_nonce(started);
  ASSERT_FALSE(nonce.empty());
  EXPECT_EQ(slow_submit(port_of(started.lan_url), "nonce=" + nonce + "&token=" + kTestToken, 6s), 200);
  EXPECT_TRUE(shell.wait_for("pair-token-received", 0ms));
}

TEST_F(NamespacePairing, SlowNeighbourStarvesNeitherThePhoneNorThePanel) {
  INSIDE_NAMESPACE();
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::min<rlim_t>(256, files.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  PairingStartResult started = start();
  std::uint16_t port = port_of(started.lan_url);
  ASSERT_TRUE(start_neighbours(port, {}, 11, 1, {"300", "60"}));
  std::this_thread::sleep_for(2500ms);  // its connections take hold

  auto exchange = [&](const std::string& request) {
    return fakes::phone_exchange(kLanAddress, port, request, kLoadedMachineRoom);
  };
  auto post = [&](const std::string& body) { return exchange(fakes::post_request(kLanAddress, body)).status; };
  std::string nonce;
  struct Case {
    const char* name;
    std::function<int()> call;
    int wanted;
  };
  const Case cases[] = {
      {"the phone's GET",
       [&] {
         auto page = exchange("GET " + target_of(started.lan_url) + " HTTP/1.1\r\nHost: " + kLanAddress +
                              "\r\nConnection: close\r\n\r\n");
         nonce = fakes::hidden_nonce(page.body).value_or("");
         return page.status;
       },
       200},
      {"a wrong-nonce POST", [&] { return post("nonce=" + std::string(64, '0') + "&token=" + kTestToken); }, 403},
      {"write_env_file",
       [&] {
         auto saved = env::write_env_file(settings, {{"TELEGRAM_CHAT_ID", "5"}});
         return saved ? 0 : (ADD_FAILURE() << saved.error(), -1);
       },
       0},
      {"the real submit", [&] { return post("nonce=" + nonce + "&token=" + kTestToken); }, 200},
  };
  for (const auto& c : cases) {
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(), c.wanted) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - began, kLoadedMachineRoom) << c.name;
  }
  EXPECT_TRUE(shell.wait_for("pair-token-received", 0ms));
}

// Six neighbours, six connections each, pipeline requests and never read the answers: every
// answer waits on its peer. The phone, on an address of its own, is answered all the same (how
// soon, on a quiet machine, is the benchmark's to say).
TEST_F(NamespacePairing, NeighboursThatNeverReadTheirAnswersLeaveThePhoneAnswered) {
  INSIDE_NAMESPACE();
  PairingStartResult started = start();
  std::uint16_t port = port_of(started.lan_url);
  ASSERT_TRUE(start_neighbours(port, {"--pipeline"}, 20, 6, {"6", "60", "50"}));
  std::this_thread::sleep_for(1500ms);  // their answers back up until every write waits on them
  const std::string get =
      "GET " + target_of(started.lan_url) + " HTTP/1.1\r\nHost: " + kLanAddress + "\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(fakes::phone_exchange(kLanAddress, port, get, kLoadedMachineRoom).status, 200) << "GET " << i;
}

// Neighbours on sixty-four addresses, each holding as many connections as the phone, keep
// opening connections whose heads never end. The phone's submit, whose body follows its head
// 300 ms later as on a slow Wi-Fi, is answered every time.
TEST_F(NamespacePairing, NeighboursOnManyAddressesDoNotCutASlowSubmit) {
  INSIDE_NAMESPACE();
  PairingStartResult started = start();
  std::uint16_t port = port_of(started.lan_url);
  ASSERT_TRUE(start_neighbours(port, {}, 100, 64, {"1", "60", "100"}));
  std::this_thread::sleep_for(1s);  // they hold every slot and churn
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(slow_submit(port, "nonce=" + std::string(64, '0') + "&token=" + kTestToken), 403)
        << "wrong-nonce submit " << i;
  auto nonce = fakes::hidden_nonce(fakes::phone_get(kLanAddress, port, target_of(started.lan_url)).body);
  ASSERT_TRUE(nonce);
  EXPECT_EQ(slow_submit(port, "nonce=" + *nonce + "&token=" + kTestToken), 200);
}

// Neighbours on 128 addresses open some 375 connections a second, each a whole POST head whose
// body never comes. The phone's GETs, and its submits whose body follows the head 300 ms later,
// are all answered.
TEST_F(NamespacePairing, NeighboursWhoseBodiesNeverComeLeaveThePhoneAnswered) {
  INSIDE_NAMESPACE();
  PairingStartResult started = start();
  std::uint16_t port = port_of(started.lan_url);
  ASSERT_TRUE(start_neighbours(port, {"--bodiless"}, 100, 128, {"3", "60", "1000"}));
  std::this_thread::sleep_for(1s);  // their heads fill the server and churn
  std::string nonce;
  for (int i = 0; i < 10; ++i) {
    auto page = fakes::phone_exchange(
        kLanAddress, port,
        "GET " + target_of(started.lan_url) + " HTTP/1.1\r\nHost: " + kLanAddress + "\r\nConnection: close\r\n\r\n",
        kLoadedMachineRoom);
    EXPECT_EQ(page.status, 200) << "GET " << i;
    nonce = fakes::hidden_nonce(page.body).value_or(nonce);
    EXPECT_EQ(slow_submit(port, "nonce=" + std::string(64, '0') + "&token=" + kTestToken), 403)
        << "wrong-nonce submit " << i;
  }
  EXPECT_EQ(slow_submit(port, "nonce=" + nonce + "&token=" + kTestToken), 200);
}

}  // namespace
}  // namespace tessivane::pairing
