// Service control while every network slot is held by an upload to a host that never answers.
#include "harness.h"
#include "silent_host.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using tessivane::runtime::kNetworkSlots;
using tessivane::shell::Answer;
using tessivane::test::PanelHarness;
using tessivane::test::SilentHost;

namespace {

// Calls a command without waiting for its answer. The promise lives with the responder, so an
// answer that comes after a failed assertion has somewhere to go.
std::future<Answer> invoke(PanelHarness& panel, std::string name) {
  auto answered = std::make_shared<std::promise<Answer>>();
  auto future = answered->get_future();
  tessivane::shell::Call call;
  call.name = std::move(name);
  call.args = tessivane::shell::Json::object();
  call.window_label = "main";
  call.responder = tessivane::shell::Responder([answered](Answer a) { answered->set_value(std::move(a)); });
  panel.shell().invoke(std::move(call));
  return future;
}

std::string error_of(std::future<Answer>& future, std::chrono::seconds limit) {
  if (future.wait_for(limit) != std::future_status::ready) return "no answer within the limit";
  auto answer = future.get();
  return answer ? "answered " + answer->dump() : answer.error();
}

TEST(NetworkLoad, ServiceControlAnswersWhileUploadsStall) {
  PanelHarness panel;
  SilentHost support;  // after the panel: closed first, which ends the stalled uploads
  panel.install().settings().support_url = support.url();
  ASSERT_TRUE(panel.call("start_service").has_value());

  std::vector<std::future<Answer>> uploads;
  for (unsigned i = 0; i < kNetworkSlots; ++i) uploads.push_back(invoke(panel, "send_support_logs"));
  ASSERT_TRUE(support.wait_accepted(kNetworkSlots, 20s)) << "uploads reached the host: " << support.accepted();

  auto refused = invoke(panel, "send_support_logs");
  EXPECT_EQ(error_of(refused, 1s), "HTTP client error: too many network requests in progress");
  auto health = invoke(panel, "refresh_health_checks");
  EXPECT_EQ(error_of(health, 1s), "Service not running or diagnostics endpoint unavailable");

  auto status = invoke(panel, "get_service_status");
  ASSERT_EQ(status.wait_for(5s), std::future_status::ready) << "status waited behind the uploads";
  auto running = status.get();
  ASSERT_TRUE(running.has_value()) << running.error();
  EXPECT_EQ((*running)["running"], true);

  auto stopped = invoke(panel, "stop_service");
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "stop waited behind the uploads";
  auto stop_answer = stopped.get();
  EXPECT_TRUE(stop_answer.has_value()) << stop_answer.error();
  auto started = invoke(panel, "start_service");
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready) << "start waited behind the uploads";
  EXPECT_TRUE(started.get().has_value());

  support.close();
  for (auto& upload : uploads) EXPECT_TRUE(error_of(upload, 10s).starts_with("Failed to send: "));
  EXPECT_EQ(support.accepted(), kNetworkSlots) << "a refused upload made no request";
}

}  // namespace
