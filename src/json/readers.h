// Readers of the records that enter the core as JSON: a command argument already
// parsed into a value tree, or the stored settings text. A record is accepted as an
// object with named members or as an array of its fields in order; keys that are
// not the record's are ignored. The readers check form and kind only: nothing is
// trimmed, bounded or defaulted here. Each returns the record or one error text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/records.h"
#include "base/result.h"
#include "json/text_reader.h"

namespace lq {

// A command argument: an object goes to the object reader, an array to the array
// reader, anything else is an invalid-type error naming the record.
Result<Region> read_region(const nlohmann::json& value);
Result<CaptureOptions> read_capture_options(const nlohmann::json& value);
Result<PresetInput> read_preset_input(const nlohmann::json& value);
Result<AppSettings> read_app_settings(const nlohmann::json& value);

// Parsed objects: members are met in the byte order of their keys, so of several
// faulty members the one whose key sorts first is reported.
Result<Region> region_from_json_object(const nlohmann::json::object_t& object);
Result<CaptureOptions> capture_options_from_json_object(const nlohmann::json::object_t& object);
Result<PresetInput> preset_input_from_json_object(const nlohmann::json::object_t& object);
Result<AppSettings> app_settings_from_json_object(const nlohmann::json::object_t& object);

// Parsed arrays: one element per field, none left out, none extra.
Result<Region> region_from_json_array(const nlohmann::json::array_t& elements);
Result<CaptureOptions> capture_options_from_json_array(const nlohmann::json::array_t& elements);
Result<PresetInput> preset_input_from_json_array(const nlohmann::json::array_t& elements);
Result<AppSettings> app_settings_from_json_array(const nlohmann::json::array_t& elements);

// JSON text: reads one value from `reader` (white space before it is skipped) and
// leaves the reader after it. Errors carry line and column.
Result<Region> region_from_json_text(JsonTextReader& reader);
Result<AppSettings> app_settings_from_json_text(JsonTextReader& reader);

// The stored settings text: one settings value and nothing but white space after it.
Result<AppSettings> parse_app_settings_json(std::string_view text);
inline Result<AppSettings> read_stored_settings(std::string_view text) { return parse_app_settings_json(text); }

// The field number of a member key (from 1, in field order), or nothing when the key
// is not the record's. Keys are compared byte for byte.
std::optional<std::size_t> capture_options_field_index(std::string_view key);
std::optional<std::size_t> preset_input_field_index(std::string_view key);
std::optional<std::size_t> app_settings_field_index(std::string_view key);

// The record names the error texts use, "struct Region" and so on.
std::string_view region_expecting_text();
std::string_view capture_options_expecting_text();
std::string_view preset_input_expecting_text();
std::string_view app_settings_expecting_text();

}  // namespace lq
