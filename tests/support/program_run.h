// Runs the whole program (the real start-up routine, configuration, access
// table and opener facility) on the headless backend, makes a batch of
// bridge calls from simulated documents, and collects the answers.
//
// "No answer" is told apart from "not answered yet": after the calls the run
// waits for the worker pool to go idle, then lets the loop deliver every
// queued reply, and only then closes the windows and ends the program.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_reply.h"
#include "recording_platform.h"
#include "shell/core/access_table.h"

namespace quenfold::testing {

// The label of the second window every run creates next to `main`.
inline constexpr const char* kOtherWindow = "other";

enum class key_kind { right, altered, missing, not_json };

struct bridge_call {
  std::string window = "main";
  std::string origin;  // as the engine attests it
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  key_kind key = key_kind::right;
  // Sent in place of `args` when set: the arguments' JSON text as written.
  std::optional<std::string> raw_args;
  // Further members of the message body (e.g. an origin the page claims).
  nlohmann::json extra = nlohmann::json::object();
  // Sent in place of the whole message when set, as written, with each
  // "$KEY" replaced by the bridge key (bodies no page script would make).
  std::optional<std::string> raw_body;
};

struct run_result {
  int status = -1;
  std::string err;                                   // the start-up routine's error stream
  std::vector<std::optional<bridge_reply>> replies;  // one per call, nullopt: none came
  std::thread::id main_thread;
  std::string local_origin;
  std::vector<std::string> main_scripts;  // start-up scripts of `main`
};

struct run_options {
  std::shared_ptr<recording_platform> platform = std::make_shared<recording_platform>();
  // Applied to the program's access table before the build.
  std::function<void(shell::access_table&)> adjust_table;
};

run_result run_program(std::span<const bridge_call> calls, const run_options& options);

// Origins derived from the service domain.
std::string www_origin();
std::string bare_origin();
std::string local_origin();

}  // namespace quenfold::testing
