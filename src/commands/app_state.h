// The one record of shared state that every command, the tray and the close handling
// reach. Created once at start-up and never replaced; what changes lives behind its
// handles, each with its own lock.
#pragma once

#include <filesystem>
#include <memory>

#include "commands/capture_control.h"
#include "native/native_backend.h"
#include "storage/instance_lock.h"
#include "storage/storage.h"

namespace lq {

struct AppState {
  std::filesystem::path app_data_dir;
  StoragePtr storage;
  NativeBackendPtr native;
  CaptureControlPtr control;
  // This process's share of the data directory, held for its life (instance_lock.h).
  std::shared_ptr<const InstanceLock> instance;
};

using AppStatePtr = std::shared_ptr<const AppState>;

}  // namespace lq
