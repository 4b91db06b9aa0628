// The support host's reply: only its status counts, so a host that streams without end after its
// head gets the panel's answer at once, and none of the panel's memory.
#include "diagnostics/support_bundle.h"

#include "endless_reply_host.h"
#include "fake_install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tessivane::diagnostics {
namespace {

using namespace std::chrono_literals;

TEST(SupportReply, AnEndlessBodyAfterTheStatusIsNeverRead) {
  fakes::FakeServiceInstall install;
  // The maker's host, answering every POST with 200 and a body without end.
  fakes::EndlessReplyHost host;
  install.settings().support_url = host.origin() + "/packages";
  install.settings().service_port = fakes::FakeServiceInstall::free_port();  // no service: the local fallback

  const auto start = std::chrono::steady_clock::now();
  auto answer = std::async(std::launch::async, [&] { return send_support_logs(install.settings()); });
  ASSERT_EQ(answer.wait_for(25s), std::future_status::ready) << "the upload waited for the body";
  EXPECT_EQ(answer.get(), "Logs submitted successfully");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the request's own limit is 30 s
  EXPECT_EQ(host.requests(), std::vector<std::string>{"/packages/support-log"});
  // The panel hung up after the head: what went out is what the socket buffers took, far below
  // the client's default bound on a reply that is read.
  EXPECT_TRUE([&] {
    for (int i = 0; i < 500 && host.open_replies() > 0; ++i) std::this_thread::sleep_for(10ms);
    return host.open_replies() == 0;
  }());
  EXPECT_LT(host.body_bytes_sent(), std::uint64_t{4} << 20) << host.body_bytes_sent();
}

}  // namespace
}  // namespace tessivane::diagnostics
