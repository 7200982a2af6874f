/*
 * Reads and writes rows of the `presets` table. Each public function prepares its statements after
 * beginning a StoreSession, so they are destroyed, and thus finalised, before the session ends. A
 * row becomes a Preset by finding the column positions by name and then reading each field with
 * its stored type checked. A save is one upsert followed by a read of the same row, both in one
 * session.
 */
#include <algorithm>
#include <cmath>

#include "storage/storage.h"
#include "storage/store_session.h"
#include "text/unicode.h"

namespace lq {

namespace {

constexpr std::string_view kSelectPresetById = "SELECT * FROM presets WHERE id = ?1";
// A built-in row has is_builtin 1 and so sorts before the rows with 0. Saving over the built-in
// with id 1 sets its flag to 0, after which the built-in with id 2 comes first.
constexpr std::string_view kSelectFirstPreset = "SELECT * FROM presets ORDER BY is_builtin DESC, id ASC LIMIT 1";
constexpr std::string_view kListPresets = "SELECT * FROM presets ORDER BY is_builtin DESC, id ASC";
constexpr std::string_view kSelectPresetByName = "SELECT * FROM presets WHERE name = ?1";
// The conflict branch updates the existing row in place, so its id stays and any `tasks.preset_id`
// naming it remains valid. The name stays taken too, so seeding the built-in presets at the next
// start does not bring the old values back.
constexpr std::string_view kUpsertPreset =
    "INSERT INTO presets "
    "(name, overlap_px, render_delay_ms, row_merge_threshold, confidence_threshold, "
    "scroll_chunk, max_empty_frames, is_builtin) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0) "
    "ON CONFLICT(name) DO UPDATE SET "
    "overlap_px = excluded.overlap_px, "
    "render_delay_ms = excluded.render_delay_ms, "
    "row_merge_threshold = excluded.row_merge_threshold, "
    "confidence_threshold = excluded.confidence_threshold, "
    "scroll_chunk = excluded.scroll_chunk, "
    "max_empty_frames = excluded.max_empty_frames, "
    "is_builtin = 0";

constexpr std::string_view kPresetNotFound = "未找到采集模板";
constexpr std::string_view kPresetNameEmpty = "模板名称不能为空";

// Column positions of `presets`, looked up by name once per statement.
struct PresetColumns {
  int is_builtin, id, name, overlap_px, render_delay_ms, row_merge_threshold, confidence_threshold, scroll_chunk,
      max_empty_frames;
};

Result<PresetColumns> preset_columns(const sql::Statement& stmt) {
  PresetColumns c{};
  // A new column needs an entry here as well as a member in PresetColumns and a read in
  // preset_from_row. A member without an entry stays 0 and would read the first column.
  const std::pair<int*, std::string_view> wanted[] = {
      {&c.is_builtin, "is_builtin"},
      {&c.id, "id"},
      {&c.name, "name"},
      {&c.overlap_px, "overlap_px"},
      {&c.render_delay_ms, "render_delay_ms"},
      {&c.row_merge_threshold, "row_merge_threshold"},
      {&c.confidence_threshold, "confidence_threshold"},
      {&c.scroll_chunk, "scroll_chunk"},
      {&c.max_empty_frames, "max_empty_frames"},
  };
  for (const auto& [slot, name] : wanted) {
    LQ_ASSIGN_OR_RETURN(auto i, stmt.column_index(name));
    *slot = i;
  }
  return c;
}

Result<Preset> preset_from_row(const sql::Statement& stmt, const PresetColumns& c) {
  Preset p;
  std::optional<Error> failure;
  auto take = [&](auto& field, auto&& value) { return sql::take_value(field, std::move(value), failure); };
  std::int64_t is_builtin = 0;
  // The && chain stops at the first failing column, so `failure` holds that column's error and is
  // set whenever `ok` is false. Columns the schema lets be NULL must still hold a value here: a
  // NULL gives the invalid-type error.
  bool ok = take(is_builtin, stmt.int64_at(c.is_builtin)) && take(p.id, stmt.int64_at(c.id)) &&
            take(p.name, stmt.text_at(c.name)) && take(p.overlapPx, stmt.int64_at(c.overlap_px)) &&
            take(p.renderDelayMs, stmt.int64_at(c.render_delay_ms)) &&
            take(p.rowMergeThreshold, stmt.int64_at(c.row_merge_threshold)) &&
            take(p.confidenceThreshold, stmt.real_at(c.confidence_threshold)) &&
            take(p.scrollChunk, stmt.int64_at(c.scroll_chunk)) &&
            take(p.maxEmptyFrames, stmt.int64_at(c.max_empty_frames));
  if (!ok) return std::move(*failure);
  // An integer other than 1 counts as not built-in.
  p.isBuiltin = is_builtin == 1;
  return p;
}

// Steps `stmt` once and maps its row; no row gives "未找到采集模板".
Result<Preset> first_preset(sql::Statement& stmt) {
  LQ_ASSIGN_OR_RETURN(auto row, stmt.step());
  if (!row) return err(std::string(kPresetNotFound));
  LQ_ASSIGN_OR_RETURN(auto columns, preset_columns(stmt));
  return preset_from_row(stmt, columns);
}

}  // namespace

Result<Preset> load_preset(Storage& store, std::optional<std::int64_t> preset_id) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  LQ_ASSIGN_OR_RETURN(auto stmt, session.prepare(preset_id ? kSelectPresetById : kSelectFirstPreset));
  Status bound = preset_id ? stmt.bind(*preset_id) : stmt.bind();
  LQ_RETURN_IF_ERROR(bound);
  return first_preset(stmt);
}

Result<std::vector<Preset>> list_presets_rows(Storage& store) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  LQ_ASSIGN_OR_RETURN(auto stmt, session.prepare(kListPresets));
  // Column names are known once the statement is prepared, so this lookup can come before the
  // first step and serves every row.
  LQ_ASSIGN_OR_RETURN(auto columns, preset_columns(stmt));
  return sql::collect_rows(stmt, [&](const sql::Statement& row) { return preset_from_row(row, columns); });
}

Result<Preset> save_preset_row(Storage& store, const PresetInput& input) {
  const std::string_view name = trim_unicode_space(input.name);
  if (name.empty()) return err(std::string(kPresetNameEmpty));
  // std::fmax answers the other operand for NaN, so NaN becomes 0.0.
  const double confidence = std::fmin(std::fmax(input.confidenceThreshold, 0.0), 1.0);

  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  // Numbers out of range are pulled to the nearest bound rather than refused: an overlapPx of 1200
  // is stored as 1000, a scrollChunk of 0 as 1.
  auto s = session.execute(kUpsertPreset, name, std::clamp<std::int64_t>(input.overlapPx, 0, 1000),
                           std::clamp<std::int64_t>(input.renderDelayMs, 0, 10000),
                           std::clamp<std::int64_t>(input.rowMergeThreshold, 1, 200), confidence,
                           std::clamp<std::int64_t>(input.scrollChunk, 1, 100),
                           std::clamp<std::int64_t>(input.maxEmptyFrames, 1, 100));
  LQ_RETURN_IF_ERROR(s);
  // Looking up by name finds the row whether it was inserted or updated; an update makes no new
  // row id to go by. The upsert stands on its own, so an error from here on leaves the preset
  // saved.
  LQ_ASSIGN_OR_RETURN(auto stmt, session.prepare(kSelectPresetByName));
  LQ_RETURN_IF_ERROR(stmt.bind(name));
  return first_preset(stmt);
}

}  // namespace lq
