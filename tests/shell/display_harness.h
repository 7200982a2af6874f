// What the display tests of the shell share: one application on a real (virtual)
// display showing the placeholder page, and a harness to run script in its pages. A page
// opened with ?harness=1 runs the steps handed to it: each step is the body of an async
// function whose value comes back through the command channel. GTK is set up once per
// process, so each test program builds one application (display_harness.cpp holds its
// main) and its tests share it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace lq::shell::testing {

using json = nlohmann::json;

struct Harness {
  std::map<std::string, std::deque<Responder>> waiting;  // pages asking for their next step
  std::map<std::string, std::deque<json>> steps;
  std::map<int, json> results;
  std::vector<json> notes;
  std::vector<std::pair<std::string, WindowEventKind>> window_events;
  std::vector<std::string> tray_choices;
  int next_id = 1;

  void feed(const std::string& label);
};

extern Application* g_app;
extern std::filesystem::path g_data_home;
extern Harness g_h;

// Runs the main loop until `done` holds; false after the timeout.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 15000);
void pump_for(int ms);

// Runs `code` in the page of `label`; the step's value, or {"error": text} when it threw.
json js(const std::string& label, const std::string& code, int timeout_ms = 15000);

// Runs a program while the main loop keeps going; its standard output.
std::string run_tool(const std::vector<std::string>& argv);

// A helper for steps: `await sleep(ms)`.
inline constexpr const char* kSleep = "const sleep = (ms) => new Promise((r) => setTimeout(r, ms));";

// A 400 x 300 window showing the harness page.
Window* open_window(const std::string& label, const std::string& title = "");

// The X window of a shell window, found by its unique title; 0 when there is none.
unsigned long x_window_by_title(const std::string& title);

}  // namespace lq::shell::testing
