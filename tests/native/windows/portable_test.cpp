// Computation of the Windows backend that does not need Windows: runs natively and in
// the cross build.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "native/windows/backend_portable.h"
#include "native/windows/ocr_portable.h"
#include "native/windows/winrt_iid_portable.h"

namespace lq::win {
namespace {

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

TEST(CaptureRect, RoundsHalvesAwayFromZeroAndKeepsSizesPositive) {
  struct Case {
    Region in;
    CaptureRect out;
  };
  // Positions and sizes are rounded the same way, then a size below 1 is raised to 1. So a width
  // of -7 gives 1, and a NaN size becomes 0 and then 1. Sizes such as 3e9 stop at 2147483647,
  // while a negative infinite height ends at 1. The display id plays no part.
  const Case cases[] = {
      {{10, 20, 0.4, 0}, {10, 20, 1, 1}},
      {{2.5, -2.5, 10.5, 10.49}, {3, -3, 11, 10}},
      {{-0.5, 0.49, -7, -0.5}, {-1, 0, 1, 1}},
      {{kNaN, kNaN, kNaN, kNaN}, {0, 0, 1, 1}},
      {{1e12, -1e12, 1e12, 3e9}, {kMax32, kMin32, kMax32, kMax32}},
      {{kInf, -kInf, kInf, -kInf}, {kMax32, kMin32, kMax32, 1}},
      {{-1920, 0, 1920, 1080, "monitor-2"}, {-1920, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, since the comparison below shows the results alone.
    SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << " " << c.in.width << "x" << c.in.height);
    EXPECT_EQ(capture_rect(c.in), c.out);
  }
}

TEST(PixelBuffer, IsZeroFilledAndRefusesSizesItCannotHold) {
  auto small = allocate_pixel_buffer(3, 2);
  ASSERT_TRUE(small.ok());
  // 3 x 2 pixels at 4 bytes each make 24 bytes.
  EXPECT_EQ(small->size(), 24u);
  for (auto b : *small) EXPECT_EQ(b, 0);

  // A negative width has its own message, apart from the one for sizes that are too large.
  auto negative = allocate_pixel_buffer(-1, 2);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error(), "Windows 截图失败：截图宽度过大");

  // Largest rectangle the capture can ask for: counted fine, but far too big to hold.
  for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{kMax32, kMax32},
                      {std::numeric_limits<std::int64_t>::max(), 2},
                      {std::numeric_limits<std::int64_t>::max() / 4, 8}}) {
    // The first pair needs just under 2^64 bytes, which an unsigned 64-bit count can express but
    // memory cannot supply. The other two have pixel counts of 2^64 - 2 and 2^64 - 8, and the
    // factor of 4 bytes overflows. All three must end in the same error and not in a small,
    // wrapped size.
    auto huge = allocate_pixel_buffer(w, h);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "Windows 截图失败：截图尺寸过大");
  }
}

TEST(PixelBuffer, GdiOrderBecomesOpaqueRgba) {
  std::uint8_t px[] = {1, 2, 3, 0, 10, 20, 30, 77};
  // Works in place, and the second argument counts pixels, not bytes. Bytes 0 and 2 of a pixel
  // change places, and the fourth becomes 255 whether it held 0 or 77.
  bgra_to_opaque_rgba(px, 2);
  const std::uint8_t want[] = {3, 2, 1, 255, 30, 20, 10, 255};
  EXPECT_EQ(0, std::memcmp(px, want, sizeof px));
}

TEST(Wheel, AmountIs120PerNotchSaturated) {
  // 17895697 x 120 = 2147483640 is the last product that fits 32 bits; one notch more would be
  // 2147483760 and stops at the limit. The 64-bit extremes would overflow even a 64-bit product,
  // so they must be caught as well.
  const std::pair<std::int64_t, std::int32_t> cases[] = {
      {0, 0},
      {1, 120},
      {3, 360},
      {-5, -600},
      {17895697, 2147483640},
      {17895698, kMax32},
      {-17895698, kMin32},
      {std::numeric_limits<std::int64_t>::max(), kMax32},
      {std::numeric_limits<std::int64_t>::min(), kMin32},
  };
  for (auto [notches, amount] : cases) EXPECT_EQ(wheel_amount(notches), amount) << notches;
}

TEST(Displays, UnreadableMonitorsUseUpNoNumber) {
  std::vector<DisplayInfo> list;
  // A reading holds left, top, right, bottom, dots per inch and the primary flag. Here the width
  // is 0 + 1280 = 1280, the height 824 + 200 = 1024, and the scale 144 / 96 = 1.5.
  add_monitor(list, MonitorReading{-1280, -200, 0, 824, 144, false});
  // A monitor that could not be read is skipped without using up an id, so the next one becomes
  // monitor-2.
  add_monitor(list, std::nullopt);
  // 72 / 96 would be 0.75; the scale does not go below 1.0.
  add_monitor(list, MonitorReading{0, 0, 1920, 1080, 72, true});
  auto done = finish_display_list(true, std::move(list));
  ASSERT_TRUE(done.ok());
  ASSERT_EQ(done->size(), 2u);
  EXPECT_EQ((*done)[0], (DisplayInfo{"monitor-1", 1.5, {-1280, -200, 1280, 1024, "monitor-1"}, false}));
  EXPECT_EQ((*done)[1], (DisplayInfo{"monitor-2", 1.0, {0, 0, 1920, 1080, "monitor-2"}, true}));
}

TEST(Displays, NoDisplayOrFailedEnumerationIsAnError) {
  const std::string text = "Windows 显示器枚举失败：未返回有效显示器";
  auto empty = finish_display_list(true, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), text);
  std::vector<DisplayInfo> one;
  add_monitor(one, MonitorReading{0, 0, 800, 600, 96, true});
  // A failed enumeration is an error even though one display had been added, so a partial list is
  // not passed on.
  auto failed = finish_display_list(false, std::move(one));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), text);
}

TEST(Diagnostics, FourChecksInOrder) {
  DiagnosticsInputs in;
  // Two displays with a fractional coordinate: the count covers both, the detail describes the
  // first, and 0.5 is printed as it is.
  in.displays = std::vector<DisplayInfo>{{"monitor-1", 1.25, {-1280, 0.5, 1280, 1024, "monitor-1"}, false},
                                         {"monitor-2", 1.0, {0, 0, 1920, 1080, "monitor-2"}, true}};
  in.ocr_language = std::string("zh-Hans-CN");
  in.app_data_dir = "C:\\Users\\u\\AppData\\Roaming\\app";
  in.app_data_dir_readable = true;
  const NativeDiagnostics ok = build_diagnostics(in);
  EXPECT_EQ(ok.platform, "windows");
  EXPECT_EQ(ok.appDataDir, in.app_data_dir);
  EXPECT_EQ(ok.displayCount, 2u);
  const std::vector<DiagnosticCheck> want_ok = {
      {"Windows 显示器", "ok", "monitor-1: -1280,0.5 1280x1024"},
      {"Windows OCR", "ok", "Windows.Media.Ocr 可初始化。当前识别语言：zh-Hans-CN。识别中文需安装中文 OCR 语言包。"},
      {"应用数据目录", "ok", in.app_data_dir},
      {"截图方式", "warning",
       "当前使用 GDI BitBlt，只保证普通桌面可见内容；受保护窗口、硬件叠加层或被遮挡内容需要实测。"},
  };
  EXPECT_EQ(ok.checks, want_ok);

  // The same inputs again with each source failing. The error texts of the displays and the OCR
  // language become the details of their checks, and the display count falls to 0. An unreadable
  // folder is a warning, not an error.
  in.displays = err("Windows 显示器枚举失败：未返回有效显示器");
  in.ocr_language = err(kOcrNoLanguageText);
  in.app_data_dir_readable = false;
  const NativeDiagnostics bad = build_diagnostics(in);
  EXPECT_EQ(bad.displayCount, 0u);
  ASSERT_EQ(bad.checks.size(), 4u);
  EXPECT_EQ(bad.checks[0], (DiagnosticCheck{"Windows 显示器", "error", "Windows 显示器枚举失败：未返回有效显示器"}));
  EXPECT_EQ(bad.checks[1], (DiagnosticCheck{"Windows OCR", "error", kOcrNoLanguageText}));
  EXPECT_EQ(bad.checks[2], (DiagnosticCheck{"应用数据目录", "warning", in.app_data_dir}));
  EXPECT_EQ(bad.checks[3], want_ok[3]);
}

TEST(ShortestNumber, WholeNumbersCarryNoPoint) {
  EXPECT_EQ(shortest_number(1920), "1920");
  EXPECT_EQ(shortest_number(-3), "-3");
  EXPECT_EQ(shortest_number(0), "0");
  EXPECT_EQ(shortest_number(1.5), "1.5");
  // 0.1 has no exact binary form, so a fixed large number of digits would show the difference; the
  // shortest text that reads back as the same value does not.
  EXPECT_EQ(shortest_number(0.1), "0.1");
}

TEST(OcrLanguages, RankAndOrder) {
  // Rank 0 is zh-CN as a whole tag or a tag starting with zh-Hans, in either letter case. Other
  // tags starting with zh- get 1, which includes zh-cn-x, and the rest get 2, among them a bare zh
  // and the empty string.
  const std::pair<const char*, int> ranks[] = {
      {"zh-CN", 0}, {"ZH-cn", 0},      {"zh-Hans", 0}, {"zh-Hans-CN", 0}, {"zh-hans-sg", 0}, {"zh-TW", 1},
      {"zh-HK", 1}, {"zh-Hant-TW", 1}, {"zh-cn-x", 1}, {"en-US", 2},      {"zh", 2},         {"", 2},
  };
  for (auto [tag, rank] : ranks) EXPECT_EQ(ocr_language_rank(tag), rank) << tag;

  // The result holds positions in the input, not tags: the tags have ranks 2, 1 and 0, so the last
  // one is tried first.
  EXPECT_EQ(ocr_candidate_order({"en-US", "zh-Hant-TW", "zh-Hans-CN"}), (std::vector<std::size_t>{2, 1, 0}));
  // Equal ranks keep the system's order.
  EXPECT_EQ(ocr_candidate_order({"ja-JP", "zh-TW", "en-US", "zh-CN", "zh-HK"}),
            (std::vector<std::size_t>{3, 1, 4, 0, 2}));
}

TEST(OcrLanguages, FailureTexts) {
  // Each note joins a language tag and its reason, and the notes appear in the order given, so the
  // final text tells which language failed and how.
  EXPECT_EQ(ocr_no_engine_text({ocr_null_engine_note("zh-Hans-CN"),
                                ocr_failed_engine_note("en-US", "Unspecified error (0x80004005)")}),
            "Windows OCR 初始化失败：已安装语言均无法创建识别引擎（zh-Hans-CN：引擎返回空值；en-US：Unspecified error "
            "(0x80004005)）。请修复对应的 OCR 语言组件后重启应用。");
  EXPECT_EQ(std::string(kOcrNoLanguageText),
            "Windows OCR 不可用：未安装 OCR 识别语言包。请安装简体中文 OCR 组件（Language.OCR~~~zh-CN~0.0.1.0），"
            "安装完成后重启应用。仅安装中文输入法不代表已安装 OCR 组件。");
}

TEST(HresultText, MessageThenCode) {
  // The line break at the end of a system message is cut off, and the code follows as eight
  // upper-case hexadecimal digits.
  EXPECT_EQ(hresult_text(0x80040154u, "Class not registered\r\n"), "Class not registered (0x80040154)");
  EXPECT_EQ(hresult_text(0x8000000Eu, "A method was called at an unexpected time."),
            "A method was called at an unexpected time. (0x8000000E)");
  EXPECT_EQ(hresult_text(0x80004005u, ""), "0x80004005");
  // A message made up of line breaks counts as empty, which leaves the code alone without brackets
  // or a leading space.
  EXPECT_EQ(hresult_text(0x00000005u, "\r\n"), "0x00000005");
  // A call that hands back nothing must not read as success.
  EXPECT_EQ(std::string(kNoObjectText).find("completed successfully"), std::string::npos);
  EXPECT_NE(std::string(kNoObjectText).find("0x00000000"), std::string::npos);
}

TEST(SyntheticLines, HeightSharedByAllLinesBlankOnesSkipped) {
  // The height is divided by all four entries, 400 / 4 = 100, before the blank one is dropped. The
  // third line therefore stays at y = 200, and its text keeps the spaces around it.
  const auto lines = synthetic_lines({"第一行", " \t", " 第三行 ", "four"}, 640, 400);
  const std::vector<RecognizedLine> want = {
      {"第一行", {0, 0, 640, 100}, 1.0},
      {" 第三行 ", {0, 200, 640, 100}, 1.0},
      {"four", {0, 300, 640, 100}, 1.0},
  };
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(synthetic_lines({}, 640, 400).empty());
  // Unicode white space other than ASCII counts as blank too.
  EXPECT_TRUE(synthetic_lines({"\u3000\u00a0\u2003", ""}, 10, 10).empty());
  const auto thirds = synthetic_lines({"a", "b", "c"}, 5, 100);
  ASSERT_EQ(thirds.size(), 3u);
  // Line positions are not rounded to whole pixels: the third of three lines in a height of 100
  // starts at about 66.67.
  EXPECT_DOUBLE_EQ(thirds[2].bbox.y, 2 * (100.0 / 3));
  EXPECT_DOUBLE_EQ(thirds[2].bbox.h, 100.0 / 3);
}

TEST(TextConversion, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  // The last two units are a surrogate pair for one character, U+1F600, which takes four bytes in
  // UTF-8. The arrays have no terminator, so the length is passed along.
  const char16_t good[] = {u'a', 0x4E2D, 0xD83D, 0xDE00};
  EXPECT_EQ(utf16_to_utf8(good, 4), "a中\xF0\x9F\x98\x80");
  // A high surrogate without its partner and a low one on its own each become U+FFFD, and the x
  // between them survives.
  const char16_t lone[] = {0xD800, u'x', 0xDC00};
  EXPECT_EQ(utf16_to_utf8(lone, 3), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_utf16("C:\\临时\\\xF0\x9F\x98\x80"), u"C:\\临时\\\U0001F600");
  // 0xFF cannot occur in UTF-8, so the other direction replaces it in the same way.
  EXPECT_EQ(utf8_to_utf16("a\xFF"), u"a\uFFFD");
}

TEST(TempPath, OnlyALeadingExtendedPrefixIsRemoved) {
  // The UNC form has to become a path starting with two backslashes again, not lose its prefix
  // entirely. The same characters in the middle of a path stay, and so do paths without the
  // prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\?\\C:\\Users\\u\\AppData\\Local\\Temp\\x.png", "C:\\Users\\u\\AppData\\Local\\Temp\\x.png"},
      {"\\\\?\\UNC\\server\\share\\x.png", "\\\\server\\share\\x.png"},
      {"C:\\odd\\\\?\\name.png", "C:\\odd\\\\?\\name.png"},
      {"\\\\server\\share\\x.png", "\\\\server\\share\\x.png"},
      {"C:\\Temp\\x.png", "C:\\Temp\\x.png"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(strip_extended_path_prefix(in), out) << in;
}

TEST(TempPath, UuidV4FormAndFileName) {
  std::array<std::uint8_t, 16> zero{};
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  // All-zero and all-one input show which bits are forced: the high half of byte 6 becomes 4, and
  // the top two bits of byte 8 become 10, so 00 turns into 80 and FF into bf.
  EXPECT_EQ(uuid_v4_text(zero), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_v4_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // Bytes 6 and 8 (0x45 and 0x89) already carry those bits, so this input comes out unchanged and
  // shows the byte order and the places of the hyphens.
  std::array<std::uint8_t, 16> mixed{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67,
                                     0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76};
  const std::string id = uuid_v4_text(mixed);
  EXPECT_EQ(id, "deadbeef-0123-4567-89ab-cdef10325476");
  EXPECT_EQ(ocr_temp_file_name(id), "lanternquill-ocr-deadbeef-0123-4567-89ab-cdef10325476.png");
}

TEST(PngHeader, ReadsSizeAndRejectsMalformedInput) {
  // 33 bytes: the 8-byte signature, then the IHDR chunk with length, type, 13 bytes of data and a
  // CRC. The width ends at index 19 and the CRC fills 29 to 32, which the changes below depend on.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
                                   0,    0,   1,   0,   0,    0,    1,    8,    6, 0, 0, 0,  0x1F, 0x15, 0xC4, 0x89};
  auto h = read_png_header(png.data(), png.size());
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->width, 1u);
  EXPECT_EQ(h->height, 1u);
  EXPECT_EQ(h->bit_depth, 8);
  EXPECT_EQ(h->colour_type, 6);

  auto bad_crc = png;
  // One flipped bit in the CRC is enough for a refusal.
  bad_crc.back() ^= 1;
  EXPECT_FALSE(read_png_header(bad_crc.data(), bad_crc.size()).ok());
  auto zero_width = png;  // width 0 with a matching CRC
  zero_width[19] = 0;
  // The CRC is made to match the new width, so the refusal comes from the zero width and not from
  // the checksum.
  zero_width[29] = 0xF0, zero_width[30] = 0xD7, zero_width[31] = 0xAF, zero_width[32] = 0xB7;
  EXPECT_FALSE(read_png_header(zero_width.data(), zero_width.size()).ok());
  // 20 bytes end right after the width, inside the chunk, so the parser must check the length
  // before it reads on.
  EXPECT_FALSE(read_png_header(png.data(), 20).ok());
  const std::uint8_t text[] = "not a png at all, just some text";
  auto not_png = read_png_header(text, sizeof text);
  ASSERT_FALSE(not_png.ok());
  EXPECT_FALSE(not_png.error().empty());
}

TEST(ParameterizedIid, MatchesPublishedIdentifiers) {
  std::string digest;
  // The identifiers below are built on SHA-1, so the hash is checked first with a known digest; a
  // failure here would explain theirs. The high half of each byte is printed first.
  for (auto b : sha1("abc")) digest += "0123456789abcdef"[b >> 4], digest += "0123456789abcdef"[b & 15];
  EXPECT_EQ(digest, "a9993e364706816aba3e25717850c26c9cd0d89d");
  // IVectorView<Windows.Globalization.Language>
  EXPECT_EQ(guid_text(parameterized_iid(vector_view_signature(
                runtime_class_signature("Windows.Globalization.Language", "ea79a752-f7c2-4265-b1bd-c4dec4e4f080")))),
            "144b0f3d-2d59-5dd2-b012-908ec3e06435");
  // IAsyncOperation<Windows.Storage.StorageFile>
  EXPECT_EQ(guid_text(parameterized_iid(async_operation_signature(
                runtime_class_signature("Windows.Storage.StorageFile", "fa3f6186-4214-428c-a64c-14c9ac7315ea")))),
            "5e52f8ce-aced-5a42-95b4-f674dd84885e");
  // AsyncOperationCompletedHandler<Windows.Web.UI.Interop.WebViewControl>
  EXPECT_EQ(guid_text(parameterized_iid(async_completed_handler_signature(runtime_class_signature(
                "Windows.Web.UI.Interop.WebViewControl", "3f921316-bc70-4bda-9136-c94370899fab")))),
            "d61963d6-806d-50a8-a81c-75d9356ad5d7");
}

}  // namespace
}  // namespace lq::win
