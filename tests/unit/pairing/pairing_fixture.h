#pragma once
// A pairing test's world: a private install folder with the stand-in service, the stand-in
// Telegram Bot API, a recording shell, a runtime and a fresh pairing record. Nothing leaves the
// loopback interface.

#include "pairing/state.h"
#include "pairing/worker.h"
#include "service/control.h"

#include "fake_install.h"
#include "fake_telegram.h"
#include "recording_shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessivane::pairing {

inline const std::string kTestToken = "123456789:AAHabcdefghijklmnopqrstuvwxyz012345";

// How long something the page does at once (an answer, a connection given up for a newcomer)
// may take beside a busy machine's other work. It stays below the 10 s deadlines that would
// bring the same about late, so that a page that does not do it at once still fails.
inline constexpr std::chrono::milliseconds kLoadedMachineRoom{8'000};

class PairingFixture : public ::testing::Test {
 protected:
  PairingFixture() {
    settings.telegram_api = telegram.endpoint();
    settings.deep_link_host = "https://t.me";
  }
  ~PairingFixture() override { stop_pairing_tasks(); }

  // Aborts the record's tasks and waits for the worker, so that nothing outlives the stand-ins.
  void stop_pairing_tasks() {
    auto [timer, worker] = state->with_lock([](PairingRecord& r) {
      r.server_shutdown.reset();
      return std::pair(std::exchange(r.timeout_task, std::nullopt), std::exchange(r.worker_task, std::nullopt));
    });
    if (timer) timer->abort();
    if (worker) {
      worker->abort();
      (void)worker->join_blocking(std::chrono::seconds(15));
    }
  }

  // What the token submit does on acceptance: phase 2 begins with a worker for `token`.
  std::uint64_t begin_phase2(const std::string& token = kTestToken) {
    return state->with_lock([&](PairingRecord& r) {
      r.status = SessionStatus::waiting_for_user;
      r.token = token;
      std::uint64_t generation = ++r.session_generation;
      r.worker_task = runtime.spawn_with_handle(run_pairing_worker(deps, state, token, generation));
      return generation;
    });
  }

  bool wait_worker(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto worker = state->with_lock([](const PairingRecord& r) { return r.worker_task; });
    return worker && worker->join_blocking(limit).has_value();
  }

  // The phone's user taps Start in the bot chat once the deep link is out.
  bool answer_start(std::int64_t user_id, const std::string& prefix = "/start ") {
    if (!shell.wait_for("pair-deep-link-ready", std::chrono::seconds(20))) return false;
    auto param = state->with_lock([](const PairingRecord& r) { return r.session_id; });
    if (!param) return false;
    telegram.push_message(user_id, prefix + *param);
    return true;
  }

  template <class T>
  T read(T PairingRecord::*field) {
    return state->with_lock([&](const PairingRecord& r) { return r.*field; });
  }
  SessionStatus status() { return read(&PairingRecord::status); }
  bool service_running() { return probe_service_health(settings); }
  void start_service() { ASSERT_TRUE(service::start(settings)) << "stand-in service did not start"; }

  std::string env_text() {
    std::ifstream in(install.install_dir() / ".env");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write_env(const std::string& text) { std::ofstream(install.install_dir() / ".env") << text; }

  fakes::FakeServiceInstall install;
  fakes::FakeTelegram telegram;
  fakes::RecordingShell shell;
  SharedPairingState state = PairingState::create();
  Settings& settings = install.settings();
  runtime::Runtime runtime;  // last: destroyed first, before the stand-ins it talks to
  Deps deps{&runtime, &shell, &settings};
};

}  // namespace tessivane::pairing
