/*
 * Builds the application context on its own thread with an 8 MiB stack, waits for it, and then
 * either returns the context or ends the process. It also turns a finished context into the
 * shell's configuration. The only state the thread shares is a StartupJob on the caller's stack,
 * which outlives the thread because the caller joins before reading it.
 */
#include "app/startup.h"

#include "platform/system_info.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace tessivane::app {

namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct StartupJob {
  shell::AssetTable assets;
  std::optional<config::AppContext> context;
  // Set when generate_context throws; any exception is caught in the thread, since one escaping
  // its start routine would terminate the process.
  bool panicked = false;
};

void* run_startup_job(void* raw) {
  auto* job = static_cast<StartupJob*>(raw);
  pthread_setname_np(pthread_self(), "startup");
  try {
    job->context.emplace(config::generate_context(job->assets));
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

[[noreturn]] void fatal(const char* message, int error) {
  std::fprintf(stderr, "%s: %s\n", message, std::strerror(error));
  std::abort();
}

}  // namespace

config::AppContext build_context_on_startup_thread(shell::AssetTable assets) {
  platform::raise_open_file_limit();  // room for the panel's own files beside the LAN page's connections
  StartupJob job{assets, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_startup_job, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error number rather than setting errno, so rc is passed to strerror
  // directly.
  if (rc != 0) fatal("unable to create thread with 8MiB stack", rc);
  pthread_join(thread, nullptr);
  // A context left empty without a throw is treated as the same failure and also exits with 101.
  if (job.panicked || !job.context) {
    std::fprintf(stderr, "the generated application context panicked during its creation\n");
    std::exit(101);
  }
  return std::move(*job.context);
}

shell::ShellConfig shell_config(const config::AppContext& context) {
  shell::ShellConfig out;
  out.permissions = &context.permissions;
  out.assets = context.assets.get();
  out.version = context.identity.version.to_string();
  out.csp = context.config.app.security.csp;
  out.plugins = shell::Json{{"updater", config::to_json(context.config.plugins.updater)}};
  if (context.default_window_icon) {
    const auto& image = *context.default_window_icon;
    out.default_icon = shell::Icon{image.width, image.height,
                                   std::vector<std::uint8_t>(image.rgba.begin(), image.rgba.end())};
  }
  return out;
}

}  // namespace tessivane::app
