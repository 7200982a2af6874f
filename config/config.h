// The program's built-in configuration: product, main window, default window icon,
// access rules of the front end's windows and the embedded front-end files.
#pragma once

#include "shell/context.h"

namespace lq::config {

inline constexpr const char* kIdentifier = "com.lanternquill.app";

// The table of the built front end (or of the placeholder page while there is none).
shell::EmbeddedFiles embedded_files();
// The placeholder page alone (library lq_config_placeholder), for the shell's tests.
shell::EmbeddedFiles placeholder_files();

// Builds the whole configuration from constants; `files` becomes its `files`.
shell::GeneratedContext generate_context(shell::EmbeddedFiles files);
// The body of the configuration thread at start-up.
shell::GeneratedContext context_thread_main(shell::EmbeddedFiles files);

shell::AccessRules access_rules();
shell::Icon default_window_icon();  // 32 x 32 RGBA

}  // namespace lq::config
