/*
 * Carries the process from start-up to its exit code. run installs the application's hooks, has
 * build_context produce the configuration on a short-lived thread, gives it to the shell's build
 * and enters the main loop, whose code passes through finish_app. The hooks must be in place
 * before build, because the setup step runs inside it. A failure before the main loop answers
 * kStartupFailureExitCode and does not go through finish_app.
 */
#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "config/config.h"
#include "lib/app_host.h"
#include "lib/startup_failure.h"
#include "native/linux/linux_backend.h"

namespace lq {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Lives on the stack of build_context and is filled by the thread; it needs no lock because it is
// read after the join.
struct ConfigJob {
  std::optional<shell::GeneratedContext> context;
  std::string error;
};

void* config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  pthread_setname_np(pthread_self(), "lq-config");
  // An exception that left the thread's start function would end the process, so it becomes text
  // for build_context to report.
  try {
    job->context = config::context_thread_main(config::embedded_files());
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

// The configuration, built on a thread with an 8 MiB stack; none after a failure,
// which has been reported on standard error.
std::optional<shell::GeneratedContext> build_context() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "failed to create the configuration thread with an 8 MiB stack: %s\n", std::strerror(rc));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the configuration failed while it was created: %s\n", job.error.c_str());
    return std::nullopt;
  }
  return std::move(job.context);
}

}  // namespace

int run(const RunOptions& options) {
  shell::Application app;
  ApplicationHost host(app);
  install_app(app, host, [] { return make_linux_backend(); });
  auto context = build_context();
  if (!context) return kStartupFailureExitCode;
  if (auto st = app.build(std::move(*context), shell::BuildOptions{options.automation}); !st) {
    std::fprintf(stderr, "error while running the Lanternquill application: %s\n", st.error().c_str());
    std::fflush(stderr);
    // The shell's text is "setup hook failed: " and the setup step's own text.
    std::string cause = st.error();
    // From "setup hook failed: disk full" the dialog gets "disk full"; a text without the prefix
    // is shown whole.
    if (constexpr std::string_view prefix = "setup hook failed: "; cause.rfind(prefix, 0) == 0)
      cause.erase(0, prefix.size());
    auto dir = app.app_data_dir();
    (void)shell::show_error_dialog(kStartupFailureTitle,
                                   startup_failure_text(dir ? std::optional(*dir) : std::nullopt, cause));
    return kStartupFailureExitCode;
  }
  return finish_app(host, app.run());
}

}  // namespace lq
