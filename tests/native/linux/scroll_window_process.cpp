/*
 * Spawns the program with its standard output tied to a pipe, then reads that pipe until one line
 * announces the window. The constructor reports failure through members left at -1, which the
 * destructor tests before it signals, reaps or closes.
 */
#include "scroll_window_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

extern char** environ;

namespace lq::testing {

ScrollWindow::ScrollWindow(std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  args.insert(args.begin(), LQ_SCROLL_WINDOW);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must stay unchanged until posix_spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, LQ_SCROLL_WINDOW, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, the child's exit shows up in wait_ready as end of input,
  // which returns false before the deadline.
  close(fds[1]);
  out_ = fds[0];
}

ScrollWindow::~ScrollWindow() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool ScrollWindow::wait_ready(Region& area) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    line.append(buf, std::size_t(n));
  }
  std::istringstream in(line);
  std::string word;
  in >> word >> area.x >> area.y >> area.width >> area.height;
  return word == "ready" && area.width > 0 && area.height > 0;
}

}  // namespace lq::testing
