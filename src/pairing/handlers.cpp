/*
 * Serves the pairing page: route_pair_request sends GET and HEAD of /pair to the token form and
 * POST to the token submit. The submit checks the token's format first. accept_token then, under
 * the record's lock, checks the link's nonce and the session's status, stops the page server and
 * the phase-1 timer, stores the token, advances the generation and starts the pairing worker with
 * it. The submit polls the record every 250 ms until that generation's outcome appears or the
 * pauses run out, then answers the result page.
 */
#include "pairing/handlers.h"

#include "pairing/worker.h"

#include <chrono>

namespace tessivane::pairing {
namespace {

using namespace std::chrono_literals;

// The phone waits at most 80 pauses and 81 looks, about 20 s.
constexpr int kProgressPauses = 80;
// 80 pauses of 250 ms make the 20 s.
constexpr std::chrono::milliseconds kProgressPause = 250ms;

constexpr std::string_view kNoSession = "No active pairing session.";
constexpr std::string_view kInvalidLink = "Invalid pairing link.";
constexpr std::string_view kMalformedToken =
    "Malformed bot token. Expected format: 123456789:AAH... (see @BotFather).";
constexpr std::string_view kCancelled =
    "Pairing was cancelled on your computer. Start a new pairing session from Tessivane to retry.";

PageReply error_reply(unsigned status, std::string_view message) {
  return html_reply(status, pairing_error_page(message));
}

PageReply result_page(const Settings& settings, const PairProgress& progress) {
  switch (progress.kind) {
    case PairProgress::Kind::ready:
      return html_reply(200, token_received_page(settings, progress.bot_username, progress.start_param));
    case PairProgress::Kind::failed:
      return error_reply(200, "Pairing failed: " + progress.failure +
                                  ". Return to Tessivane on your computer to retry.");
    // A moved generation, such as a cancel leaves, reads as cancelled.
    case PairProgress::Kind::superseded: return error_reply(200, kCancelled);
    case PairProgress::Kind::pending: break;
  }
  // A result still pending when the polling ends answers the paired page, not an error.
  return html_reply(200, paired_page());
}

// Critical section 1 of the submit: the checks and, when they pass, the acceptance. Answers the
// refusal, or nothing with `generation` set to the accepted session's new generation.
std::optional<PageReply> accept_token(const PairServerState& server, const PairForm& form,
                                      std::uint64_t& generation) {
  // Checks run in order: no session answers 404, a wrong nonce 403, a session past waiting 409;
  // the nonce is kept, so a second submit of the same link passes it and meets the 409.
  return server.state->with_lock([&](PairingRecord& r) -> std::optional<PageReply> {
    if (!r.nonce) return error_reply(404, kNoSession);
    if (!same_nonce(form.nonce, *r.nonce)) return error_reply(403, kInvalidLink);
    if (r.status != SessionStatus::waiting_for_token)
      return error_reply(409, "Pairing session already completed.");
    // Once a token is taken, the page server is told to shut down and the timer is aborted, so
    // neither can expire the accepted session.
    if (r.server_shutdown) r.server_shutdown->send();
    r.server_shutdown.reset();
    if (r.timeout_task) r.timeout_task->abort();
    r.timeout_task.reset();
    r.token = form.token;
    r.status = SessionStatus::waiting_for_user;
    // The worker is spawned inside the lock with the new generation, so its handle is in the
    // record before any cancel can take the record apart.
    generation = ++r.session_generation;
    r.worker_task = server.deps.runtime->spawn_with_handle(
        run_pairing_worker(server.deps, server.state, form.token, generation));
    return std::nullopt;
  });
}

// "/pair?s=abc" gives "/pair"; with no '?', npos keeps the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view query_of(std::string_view target) {
  std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

}  // namespace

PairProgress poll_pair_progress(PairingState& state, std::uint64_t generation) {
  return state.with_lock([&](const PairingRecord& r) {
    PairProgress p;
    // A moved generation outranks the worker's error, and ready needs both the bot username and
    // the session id.
    if (r.session_generation != generation) p.kind = PairProgress::Kind::superseded;
    else if (r.last_error) p = {PairProgress::Kind::failed, {}, {}, *r.last_error};
    else if (!r.bot_username || !r.session_id) p.kind = PairProgress::Kind::pending;
    else p = {PairProgress::Kind::ready, *r.bot_username, *r.session_id, {}};
    return p;
  });
}

PageReply handle_pair_page(const PairServerState& server, const PairQuery& query) {
  // Nonce and status are copied under the lock and checked after it is released.
  auto [nonce, status] = server.state->with_lock(
      [](const PairingRecord& r) { return std::pair(r.nonce, r.status); });
  if (!nonce) return error_reply(404, kNoSession);
  if (!same_nonce(query.s, *nonce)) return error_reply(403, kInvalidLink);
  if (status != SessionStatus::waiting_for_token)
    return error_reply(409, "Pairing session is not accepting tokens.");
  return html_reply(200, token_form_page(*nonce));
}

runtime::Task<PageReply> handle_pair_submit(PairServerState server, PairForm form) {
  // The token's form is checked before the session is looked at.
  if (!is_valid_bot_token(form.token)) co_return error_reply(400, kMalformedToken);
  std::string masked = mask_token(form.token);
  std::uint64_t generation = 0;
  auto refusal = accept_token(server, form, generation);
  if (refusal) co_return std::move(*refusal);

  // The token-received event goes out only if neither a cancel nor the worker has moved the
  // session on since acceptance.
  bool announce = server.state->with_lock([&](const PairingRecord& r) {
    return r.session_generation == generation && r.status == SessionStatus::waiting_for_user;
  });
  if (announce) emit_or_log(server.deps, "pair-token-received", {{"token_masked", masked}});

  PairProgress progress = poll_pair_progress(*server.state, generation);
  for (int pause = 0; pause < kProgressPauses && progress.kind == PairProgress::Kind::pending; ++pause) {
    co_await runtime::sleep(kProgressPause);
    progress = poll_pair_progress(*server.state, generation);
  }
  co_return result_page(*server.deps.settings, progress);
}

runtime::Task<PageReply> route_pair_request(PairServerState server, std::string method,
                                            std::string target,
                                            std::optional<std::string> content_type,
                                            std::string body) {
  // Any other path answers 404 with an empty page.
  if (path_of(target) != "/pair") co_return PageReply{404, {}, {}};
  if (method == "GET" || method == "HEAD") {
    auto query = read_pair_query(query_of(target));
    // A query that cannot be read answers the reply its reader built.
    if (!query) co_return std::move(query.error());
    co_return handle_pair_page(server, *query);
  }
  if (method != "POST") co_return PageReply{405, {}, {}};
  std::optional<std::string_view> type;
  if (content_type) type = *content_type;
  auto form = read_pair_form(type, body);
  if (!form) co_return std::move(form.error());
  PageReply reply = co_await handle_pair_submit(server, std::move(*form));
  co_return reply;
}

}  // namespace tessivane::pairing
