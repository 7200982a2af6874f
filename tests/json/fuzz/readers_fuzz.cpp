// libFuzzer target for the JSON readers. Feeds the input to the stored-settings
// reader and, when it parses, to every argument reader; checks that whatever reads
// also writes and reads back to the same record, and that the two ways of reading
// settings (straight from text, or from a parsed value tree) agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "json/readers.h"
#include "json/writers.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

template <class R>
void check_message(const lq::Result<R>& r) {
  if (!r.ok()) check(lq::is_valid_utf8(r.error()) && !r.error().empty(), "error text is valid UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto stored = lq::parse_app_settings_json(text);
  check_message(stored);
  lq::JsonTextReader reader(text);
  check_message(lq::region_from_json_text(reader));

  const nlohmann::json tree = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) {
    check(!stored.ok(), "settings text that nlohmann refuses is refused");
    return 0;
  }
  check(nlohmann::json::accept(lq::json_value_to_text(tree)), "written value is valid JSON");

  check_message(lq::read_region(tree));
  check_message(lq::read_capture_options(tree));
  check_message(lq::read_preset_input(tree));
  const auto parsed = lq::read_app_settings(tree);
  check_message(parsed);

  if (stored.ok()) {
    // The text form is the stricter one (repeated keys, -0), so what it reads the
    // tree reader reads the same.
    check(parsed.ok() && parsed.value() == stored.value(), "text and tree readers agree");
    std::string written;
    lq::app_settings_to_json(stored.value(), written);
    const auto again = lq::parse_app_settings_json(written);
    check(again.ok() && again.value() == stored.value(), "written settings read back");
  }
  return 0;
}
