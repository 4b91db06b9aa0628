#pragma once
// The application's one pairing session: the shared record behind one mutex, its status names,
// the answer of get_pairing_status, the five pairing events and the small helpers used across
// the pairing flow. Every pairing task captures the session generation when it starts and, after
// each re-lock, gives up without touching the record when the generation has moved on. No lock
// is held across a wait, and events go out only after the lock is released.

#include "core/settings.h"
#include "runtime/runtime.h"
#include "runtime/signal.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessivane::pairing {

// What the pairing tasks need of the application: the runtime to spawn tasks and blocking jobs
// on, the shell to emit events through, and the settings. All three outlive every task.
struct Deps {
  runtime::Runtime* runtime = nullptr;
  shell::Shell* shell = nullptr;
  const Settings* settings = nullptr;
};

enum class SessionStatus : std::uint8_t { idle = 0, waiting_for_token = 1, waiting_for_user = 2, complete = 3 };

std::string_view wire_name(SessionStatus status);

// The sending end of the pairing web server's stop signal. Sending on it, or dropping it, starts
// the server's graceful shutdown; the two are not told apart.
class ShutdownSender {
 public:
  explicit ShutdownSender(runtime::Signal signal) : signal_(std::move(signal)) {}
  ShutdownSender(ShutdownSender&& other) noexcept : signal_(std::move(other.signal_)) { other.signal_.reset(); }
  ShutdownSender& operator=(ShutdownSender&& other) noexcept;
  ShutdownSender(const ShutdownSender&) = delete;
  ShutdownSender& operator=(const ShutdownSender&) = delete;
  ~ShutdownSender() { send(); }

  // Never waits: it only wakes the server.
  void send();

 private:
  std::optional<runtime::Signal> signal_;
};

struct PairingRecord {
  std::optional<std::int64_t> user_id;
  std::optional<ShutdownSender> server_shutdown;
  std::optional<std::string> nonce;
  std::optional<std::string> session_id;  // the Telegram start parameter
  std::optional<std::string> token;
  std::optional<std::string> bot_username;
  std::optional<std::string> last_error;
  std::uint64_t session_generation = 0;
  std::optional<runtime::JoinHandle<void>> timeout_task;
  std::optional<runtime::JoinHandle<void>> worker_task;
  bool service_stopped_for_pairing = false;
  SessionStatus status = SessionStatus::idle;
  // Private bookkeeping: set once the last service stop or start that the worker started on
  // the blocking pool has ended. An aborted worker leaves its job running; the cancel reset waits
  // for it before it starts the service itself, so the two never race.
  std::optional<runtime::Signal> service_job_done;
};

class PairingState {
 public:
  // A fresh idle record; the application registers the pointer as managed state.
  static std::shared_ptr<PairingState> create() { return std::make_shared<PairingState>(); }

  // Runs `section` with the record under the lock. It must not wait for anything.
  template <class F>
  auto with_lock(F&& section) {
    std::lock_guard lock(mutex_);
    return section(record_);
  }

  // True when the record still belongs to generation `generation`.
  bool is_current(std::uint64_t generation) {
    return with_lock([&](const PairingRecord& r) { return r.session_generation == generation; });
  }

 private:
  std::mutex mutex_;
  PairingRecord record_;
};

using SharedPairingState = std::shared_ptr<PairingState>;

// The answer of get_pairing_status. The nonce, the raw token and last_error never appear in it.
struct PairingStatus {
  SessionStatus state = SessionStatus::idle;
  std::optional<std::string> bot_name;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> session_id;
  std::optional<std::string> deep_link;
  std::optional<std::string> token_masked;
};

// Keys in the order state, bot_name, user_id, session_id, deep_link, token_masked; absent = null.
nlohmann::ordered_json to_json(const PairingStatus& status);

// Reads the record once under the lock; changes nothing.
PairingStatus get_pairing_status(const Deps& deps, PairingState& state);

// Sends `event` to every window. A refusal of the shell costs one standard-error line and is
// otherwise ignored. Never call it with the lock held.
void emit_or_log(const Deps& deps, std::string_view event, const nlohmann::json& payload);

// One line on standard error, written in a single call.
void log_line(std::string_view line);

// 64 lowercase hexadecimal characters from 32 random bytes (the session nonce).
std::string random_hex_id();
// 12 characters: 9 random bytes in URL-safe Base64 without padding (the Telegram start parameter).
std::string random_start_param();

// "123456…:…wxyz"-style display form of a bot token; "•••" when it has no id or no secret.
std::string mask_token(std::string_view token);

// 1 to 64 ASCII letters, digits or "_".
bool is_valid_bot_username(std::string_view name);

// The bot's Telegram deep link with the start parameter.
std::string deep_link(const Settings& settings, std::string_view bot_username, std::string_view start_param);

}  // namespace tessivane::pairing
