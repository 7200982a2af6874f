// The shell's operation table against the three lists that must agree with it: the
// messages the bridge script sends (bridge.js), the members its types declare
// (bridge.d.ts, read by the front end) and the access rules of the configuration. No
// display: the table is plain data.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "shell/access.h"
#include "shell/operations.h"

using namespace lq::shell;

namespace {

std::string read_source(const std::string& name) {
  std::ifstream in(std::string(LQ_SHELL_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text with its comments blanked out (strings kept), so that positions stay.
std::string without_comments(const std::string& t) {
  std::string out = t;
  char quote = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (quote) {
      if (t[i] == '\\') {
        ++i;
      } else if (t[i] == quote) {
        quote = 0;
      }
    } else if (t[i] == '\'' || t[i] == '"' || t[i] == '`') {
      quote = t[i];
    } else if (t.compare(i, 2, "//") == 0) {
      while (i < t.size() && t[i] != '\n') out[i++] = ' ';
    }
  }
  return out;
}

struct Member {
  std::string key;
  std::string value;     // after the ':' of a property; empty for a method
  std::size_t value_at;  // where `value` starts in the text
};

// The members of the object or type literal whose '{' is at `open`: segments at its top
// level, cut at any of `separators`, each starting with its key.
std::vector<Member> members(const std::string& t, std::size_t open, const std::string& separators) {
  std::vector<Member> out;
  int depth = 0;
  char quote = 0;
  std::size_t start = open + 1;
  auto finish = [&](std::size_t end) {
    std::smatch m;
    std::string seg = t.substr(start, end - start);
    static const std::regex kKey(R"(^\s*(\w+)\s*([:(<]))");
    if (std::regex_search(seg, m, kKey)) {
      Member mem{m[1], "", 0};
      if (m[2] == ":") {
        std::size_t v = static_cast<std::size_t>(m.position(0) + m.length(0));
        while (v < seg.size() && std::isspace(static_cast<unsigned char>(seg[v]))) ++v;
        mem.value = seg.substr(v);
        mem.value_at = start + v;
      }
      out.push_back(mem);
    }
    start = end + 1;
  };
  for (std::size_t i = open + 1; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) {
        finish(i);
        return out;
      }
      --depth;
    } else if (depth == 0 && separators.find(c) != std::string::npos) {
      finish(i);
    }
  }
  ADD_FAILURE() << "unclosed '{' at " << open;
  return out;
}

std::size_t after(const std::string& t, const std::string& marker) {
  std::size_t at = t.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  return at == std::string::npos ? t.size() : at + marker.size() - 1;  // at the '{' ending the marker
}

// Member paths of the bridge object in bridge.js: "invoke", "window.create", ...
void script_paths(const std::string& js, std::size_t open, const std::string& prefix, std::set<std::string>& out) {
  for (const auto& m : members(js, open, ",")) {
    const std::string path = prefix + m.key;
    std::smatch named;
    if (m.value.rfind("Object.freeze({", 0) == 0) {
      script_paths(js, m.value_at + std::string("Object.freeze(").size(), path + ".", out);
    } else if (std::regex_match(m.value, named, std::regex(R"((\w+)\s*)"))) {
      script_paths(js, after(js, "const " + named[1].str() + " = Object.freeze({"), path + ".", out);
    } else {
      out.insert(path);
    }
  }
}

// Member paths of an interface in bridge.d.ts, in the same form.
void type_paths(const std::string& ts, std::size_t open, const std::string& prefix, std::set<std::string>& out) {
  for (const auto& m : members(ts, open, ";\n")) {
    const std::string path = prefix + m.key;
    std::smatch named;
    if (m.value.rfind('{', 0) == 0) {
      type_paths(ts, m.value_at, path + ".", out);
    } else if (std::regex_match(m.value, named, std::regex(R"(([A-Z]\w+)\s*)")) &&
               ts.find("interface " + named[1].str() + " {") != std::string::npos) {
      type_paths(ts, after(ts, "interface " + named[1].str() + " {"), path + ".", out);
    } else {
      out.insert(path);
    }
  }
}

TEST(OperationTable, BridgeScriptSendsExactlyTheTableOperations) {
  const std::string js = without_comments(read_source("bridge.js"));
  std::set<std::string> sent;
  static const std::regex kSend(R"(send\('([^']+)')");
  for (auto it = std::sregex_iterator(js.begin(), js.end(), kSend); it != std::sregex_iterator(); ++it)
    sent.insert((*it)[1]);
  std::set<std::string> table{std::string(kReadyMessage), std::string(kInvokeMessage)};
  for (const auto& op : shell_operation_names()) {
    EXPECT_TRUE(table.insert(std::string(op.name)).second) << "listed twice: " << op.name;
  }
  EXPECT_EQ(sent, table);
}

TEST(OperationTable, BridgeTypesDeclareEveryMemberOfTheScriptAndNoOther) {
  const std::string js = without_comments(read_source("bridge.js"));
  const std::string ts = without_comments(read_source("bridge.d.ts"));
  std::set<std::string> script, types;
  script_paths(js, after(js, "const bridge = Object.freeze({"), "", script);
  type_paths(ts, after(ts, "export interface LanternquillBridge {"), "", types);
  EXPECT_GT(script.size(), 20u);  // the parse found the members
  EXPECT_EQ(script, types);
}

TEST(OperationTable, AccessNamesAreThoseOfTheRulesAndOnlyTheRefusedOnesFail) {
  const AccessRules rules = lq::config::access_rules();
  std::set<std::string> areas;
  for (const auto& set : rules.catalogue) areas.insert(set.name);
  // The rules refuse these on purpose: a window's always-on-top state is set only when
  // it is created, and asking whether a shortcut is registered is not for pages.
  const std::set<std::string> refused_on_purpose{"window.set_always_on_top", "shortcut.is_registered"};
  std::set<std::string> refused;
  static const std::regex kAccess(R"(plugin:([a-z-]+)\|[a-z_]+)");
  for (const auto& op : shell_operation_names()) {
    const std::string access(op.access);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(access, m, kAccess)) << op.name << ": " << access;
    EXPECT_TRUE(areas.count(m[1])) << op.name << ": no area " << m[1];
    ScopeTarget target{access == "plugin:opener|open_url" ? "url" : "path",
                       access == "plugin:opener|open_url" ? "x-apple.systempreferences:x" : "/data/exports/a.txt"};
    ScopeVars vars{"/data"};
    if (!check_access(rules, access, Caller{"main", true}, &target, vars)) refused.insert(std::string(op.name));
  }
  EXPECT_EQ(refused, refused_on_purpose);
}

}  // namespace
