// A small program on the shell with the placeholder page, for driving the shell from
// outside (WebKitWebDriver). `--automation` lets the driver take over its web views;
// `--frontend` shows the built front end instead of the placeholder page.
#include <cstring>
#include <cstdio>

#include "config/config.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  lq::shell::BuildOptions options;
  bool frontend = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    if (std::strcmp(argv[i], "--frontend") == 0) frontend = true;
  }
  lq::shell::Application app;
  app.plugin(lq::shell::Plugin::Opener)
      .plugin(lq::shell::Plugin::Clipboard)
      .plugin(lq::shell::Plugin::GlobalShortcut)
      .on_command(
          [](const std::string&, const std::string& command, const std::string& args, lq::shell::Responder reply) {
            if (command == "native_backend_ping") {
              reply.resolve(R"({"platform":"linux","version":"shell-test"})");
              return true;
            }
            if (command == "echo") {
              reply.resolve(args);
              return true;
            }
            return false;
          });
  if (auto st = app.build(
          lq::config::generate_context(frontend ? lq::config::embedded_files() : lq::config::placeholder_files()),
          options);
      !st) {
    std::fprintf(stderr, "shell test app failed to run: %s\n", st.error().c_str());
    return 101;
  }
  return app.run();
}
