// The window bridge: the page script installed in every page, the messages it posts
// and their answers. A message is the JSON text {"id": number, "op": name, "args":
// object}; the answer is the JSON text {"ok": true, "value": ...} or {"ok": false,
// "error": text}, given as the message's reply or later in a batch of answers by id.
//
// Before anything of a message is parsed, the sender's origin is read and the text's
// nesting depth is measured: a message nested deeper than kMaxMessageDepth is refused
// with "malformed bridge message", so no deep tree is ever built, copied or written.
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/operations.h"
#include "window.h"

namespace lq::shell {

extern const char* const kBridgeScript;  // bridge.js, compiled in

namespace {

// Deeper than any message the front end sends (its deepest holds a handful of levels),
// and shallow enough for every recursive reader and writer after it.
constexpr std::size_t kMaxMessageDepth = 128;

// True when arrays and objects in `text` nest deeper than `limit`. Brackets inside
// strings do not count. Does not check that the text is JSON.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Where the answer of one message goes. An answer given while the message's handler
// still runs (a shell operation, a refusal, a malformed message) is returned as the
// message's own reply, with a value made in the script context the message came in.
// One that comes later, from the main loop or another thread, goes to the page that sent
// the message in the next batch of answers (GtkShellWindow::answer), by the call's id:
// no script value or context of the engine is kept past the message's handler. The
// engine makes the context its messages come in anew whenever they pause, and an answer
// built in one it has let go of, released later from our side, is not safe for it.
struct AnswerRoute {
  std::mutex mu;
  bool in_handler = true;
  std::optional<std::string> now;
  std::int64_t id = 0;  // the page's id of the call; 0 when the message had none
};

std::string answer_text(bool ok, const std::string& text) {
  if (ok && json::accept(text)) return "{\"ok\":true,\"value\":" + text + "}";
  json env;
  env["ok"] = false;
  env["error"] = ok ? std::string("the command answered with invalid JSON") : text;
  return dump(env);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  Application::Impl* app = window->app();
  auto route = std::make_shared<AnswerRoute>();
  std::shared_ptr<MainQueue> q = app->queue;
  Responder responder([route, q, app, label = window->label(), page = window->page()](bool ok, std::string text) {
    std::string answer = answer_text(ok, text);
    std::lock_guard lk(route->mu);
    if (route->in_handler) {
      route->now = std::move(answer);
      return;
    }
    if (route->id <= 0) return;  // nobody to tell: the message named no call
    MainQueue::post(q, [app, label, page, id = route->id, answer = std::move(answer)]() mutable {
      auto it = app->windows.find(label);
      if (it != app->windows.end()) it->second->answer(page, id, std::move(answer));
    });
  });
  char* text = jsc_value_to_string(value);
  std::string msg = text ? text : "";
  g_free(text);
  std::int64_t id = 0;
  app->handle_message(window, msg, std::move(responder), &id);
  std::optional<std::string> now;
  {
    std::lock_guard lk(route->mu);
    route->in_handler = false;
    route->id = id;
    now = std::move(route->now);
  }
  // A null reply: the answer comes later, in a batch.
  JSCContext* jsctx = jsc_value_get_context(value);
  JSCValue* v = now ? jsc_value_new_string(jsctx, now->c_str()) : jsc_value_new_null(jsctx);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

}  // namespace

// ---- Responder ----------------------------------------------------------------------

struct Responder::State {
  std::mutex mu;
  bool answered = false;
  Sink sink;
  ~State() {
    if (!answered && sink) sink(false, "the command ended without an answer");
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(std::string json_text) const {
  std::lock_guard lk(state_->mu);
  if (state_->answered) return;
  state_->answered = true;
  state_->sink(true, std::move(json_text));
}

void Responder::reject(std::string error_text) const {
  std::lock_guard lk(state_->mu);
  if (state_->answered) return;
  state_->answered = true;
  state_->sink(false, std::move(error_text));
}

bool Responder::answered() const {
  std::lock_guard lk(state_->mu);
  return state_->answered;
}

// ---- the page script and its messages -----------------------------------------------

WebKitUserContentManager* bridge_content_manager(GtkShellWindow* w) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string src = "(function (LQ_LABEL) {\n";
  src += kBridgeScript;
  src += "\n})(" + dump(json(w->label())) + ");";
  WebKitUserScript* us = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  g_signal_connect(ucm, "script-message-with-reply-received::lanternquill", G_CALLBACK(&on_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "lanternquill", nullptr);
  return ucm;
}

void Application::Impl::handle_message(GtkShellWindow* w, const std::string& text, Responder reply,
                                       std::int64_t* call_id) {
  const bool local = w->local_page();  // the sender's origin, before anything of the text is read
  if (nested_deeper_than(text, kMaxMessageDepth)) return reply.reject("malformed bridge message");
  json msg = json::parse(text, nullptr, false);
  auto op_it = msg.is_object() ? msg.find("op") : msg.end();
  if (msg.is_discarded() || !msg.is_object() || op_it == msg.end() || !op_it->is_string()) {
    reply.reject("malformed bridge message");
    return;
  }
  const std::string op = op_it->get<std::string>();
  if (auto id_it = msg.find("id"); id_it != msg.end() && id_it->is_number_integer())
    *call_id = id_it->get<std::int64_t>();
  static const json kNoArgs = json::object();
  auto args_it = msg.find("args");
  const json& args = args_it != msg.end() && args_it->is_object() ? *args_it : kNoArgs;
  if (op == kReadyMessage) {
    w->page_ready();
    return reply.resolve("null");
  }
  if (op == kInvokeMessage) {
    auto name = string_arg(args, "command");
    if (!name) return reply.reject(name.error());
    if (!local) return reply.reject("command " + *name + " refused: only the program's own pages may call commands");
    if (!command) return reply.reject("command " + *name + " not found");
    if (!command(w->label(), *name, dump(member_or(args, "args", kNoArgs)), reply) && !reply.answered())
      reply.reject("command " + *name + " not found");
    return;
  }
  auto r = run_shell_operation(*this, *w, local, op, args);
  if (r)
    reply.resolve(dump(r.value()));
  else
    reply.reject(r.error());
}

}  // namespace lq::shell
