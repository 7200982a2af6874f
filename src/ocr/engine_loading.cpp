// The engine's load, and the threads of every part (engine_parts.h).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <pthread.h>

#include <cstdlib>

#include "ocr/engine_parts.h"

namespace lq::ocr {

std::thread EngineState::spawn(const char* name, std::function<void()> body) {
  ++running;
  return std::thread([this, name, body = std::move(body)] {
    pthread_setname_np(pthread_self(), name);
    body();
    {
      std::lock_guard lk(mu);
      --running;
    }
    changed.notify_all();
  });
}

bool Loading::start(void (*stop_at_exit)(int, void*)) {
  if (phase_ != Engine::Phase::NotStarted) return false;
  phase_ = Engine::Phase::Loading;
  thread_ = state_.spawn("lq-ocr-load", [this, stop_at_exit] { run(stop_at_exit); });
  return true;
}

void Loading::run(void (*stop_at_exit)(int, void*)) {
  // The load starts with the program, when the window and its web process start too:
  // it takes the cores they leave, and is as fast as before on an idle machine. The
  // loads a run asks for later are the grower's, at the usual priority.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  Status loaded = load_first(models_, kBandNets, recognition_, warm_);
  // What the first load set up inside OpenCV is destroyed at exit in the reverse
  // order of its creation; a handler registered now runs before that and stops this
  // engine's threads first.
  if (loaded && stop_at_exit != nullptr) on_exit(stop_at_exit, nullptr);
  {
    std::lock_guard lk(state_.mu);
    phase_ = loaded ? Engine::Phase::Ready : Engine::Phase::Failed;
    if (!loaded) error_ = loaded.error();
  }
  state_.changed.notify_all();
  if (!loaded) return;
  load_warm(recognition_, warm_, [this] { return state_.stop_requested(); });
  std::lock_guard lk(state_.mu);
  warm_done_ = true;
}

Status Loading::wait_ready() {
  std::unique_lock lk(state_.mu);
  state_.changed.wait(lk, [&] { return phase_ == Engine::Phase::Ready || phase_ == Engine::Phase::Failed; });
  if (phase_ == Engine::Phase::Failed) return err(error_);
  return {};
}

Engine::State Loading::state() const {
  std::lock_guard lk(state_.mu);
  return Engine::State{phase_, error_};
}

bool Loading::ready() const {
  std::lock_guard lk(state_.mu);
  return phase_ == Engine::Phase::Ready;
}

bool Loading::warm_done() const {
  std::lock_guard lk(state_.mu);
  return warm_done_;
}

void Loading::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace lq::ocr
