/*
 * Turns fixed lists of sentences into rendered pages whose true text is known, to compare with
 * what OCR reads. Each builder fills a FrameStyle, picks lines from a list and hands both to
 * render_text_frame, whose result carries the image and the lines with their positions. Expected
 * text comes from those lines, not from the lists. Nothing is random: a variant number shifts
 * where in its list a page begins.
 */
#include "ocr_corpus.h"

#include <algorithm>
#include <cstddef>

namespace lq::testing {

namespace {

// Prose of our own, Chinese with some English, long enough for several pages.
const std::vector<std::string> kProse = {
    "清晨的河边总是很安静，只有几位老人在慢慢散步。阳光从树叶的缝隙里洒下来，在石板路上留下斑驳的影子。"
    "卖早点的小摊已经支起了锅，豆浆和油条的香味飘得很远。",
    "The library opens at nine every morning, and by ten most of the desks near the windows are taken. "
    "Students bring laptops, notebooks and large cups of coffee.",
    "我们计划在下个月发布新版本，主要改进包括更快的启动速度、更清晰的界面以及对多显示器的支持。"
    "测试团队会在发布前完成三轮回归测试，并把结果整理成报告。",
    "会议记录：第一，项目预算需要在周五之前提交财务部门审核；第二，新员工的培训安排在下周二上午；"
    "第三，请各小组负责人更新本季度的工作计划。",
    "Please remember that the parking lot behind the main building will be closed for repairs from "
    "Monday to Wednesday. Use the north entrance instead.",
    "这座城市的冬天并不算冷，但是湿度很高，所以体感温度比实际温度低不少。很多人喜欢在周末去郊外爬山，"
    "山顶可以看到整片湖面和远处的村庄。",
    "他把旧书一本一本地擦干净，按照出版年份排列在书架上。最早的一本已经有六十多年的历史，封面虽然褪色，"
    "里面的字迹却依然清楚。",
    "Our support team answers most questions within two hours. For urgent problems, call the hotline "
    "at 400-820-1234 or write to help@example.com with your order number.",
    "为了减少等待时间，餐厅推出了线上点餐服务。顾客可以提前选择菜品和取餐时间，到店后直接出示订单号即可。"
    "目前每天大约有三百个订单通过这个渠道完成。",
    "火车在山谷里穿行，窗外的景色不断变化：先是成片的稻田，然后是茂密的竹林，最后是一条蜿蜒的小河。"
    "车厢里很多人都拿出手机拍照。",
    "The museum's new exhibition shows how ancient maps were drawn, copied and carried across the sea. "
    "It runs until the end of October and admission is free on Sundays.",
    "请在提交申请之前仔细核对个人信息，包括姓名、身份证号码、联系电话和通讯地址。"
    "如果信息有误，审核可能会被退回，处理时间也会相应延长。",
    "小区的快递柜最近换成了新的型号，取件时只需要扫描二维码。物业提醒大家及时取件，"
    "超过四十八小时未取的包裹会收取少量保管费。",
    "We tested the application on three different machines. The results were similar, although the "
    "oldest laptop needed almost twice as long to load the first page.",
    "夏天的傍晚，院子里总是很热闹。孩子们在追逐打闹，大人们坐在树下聊天，偶尔有人拿出收音机，"
    "播放几段老歌，大家跟着轻轻地哼唱。",
    "这份报告分为四个部分：市场概况、用户调研、竞争分析和发展建议。每个部分都附有详细的数据表格，"
    "方便读者对照查看。",
};

const std::vector<std::string> kChat = {
    "早上好，今天的会议改到下午三点",
    "OK, I will update the calendar invite",
    "好的，会议室还是原来那间吗？",
    "Yes, room 402. Bring the Q3 report please",
    "没问题，我把数据再核对一遍",
    "Thanks! Also check the sales numbers for July",
    "七月的数据我昨天已经发到群里了",
    "Great, see you at 3pm",
    "收到，下午见",
    "Don't forget the projector adapter",
    "我带了 HDMI 转接头",
    "Perfect, thank you",
    "会后一起吃个饭吧",
    "Sure, let's go to the noodle place",
    "那家店周末人很多，要不要先订位？",
    "Good idea, I will call them now",
};

// Tabs part the cells of a row for the picture only: text() gives the first row as "姓名张伟部门研发中心".
const std::vector<std::string> kTabs = {
    "姓名\t张伟\t部门\t研发中心",
    "电话\t138 0013 8000\t邮箱\tzhang.wei@example.com",
    "项目\t发布进度\t负责人\t李娜",
    "Version\t2.4.1\tStatus\tReleased",
    "开始日期\t2024年3月1日\t结束日期\t2024年6月30日",
    "City\tShanghai\tOffice\tRoom 1205",
    "预算\t¥120,000\t已用\t¥86,500",
    "Owner\tWang Fang\tReviewer\tChen Jie",
    "地址\t北京市海淀区中关村大街27号",
    "备注\t每周一上午十点例会",
};

// The paragraphs from `first` on (from the start again after the last), wrapped, at
// least as many lines as the page holds.
std::vector<std::string> prose_lines(std::size_t first, const FrameStyle& style) {
  // Counts rows as if lines had no gap, so the estimate errs high: 600 px at 13 px type gives 46 +
  // 1 = 47.
  const std::size_t rows = std::size_t(style.height / std::max(1, style.font_px)) + 1;
  std::vector<std::string> lines;
  for (std::size_t i = 0; lines.size() < rows; i += kProse.size()) {
    std::vector<std::string> paragraphs;
    // i grows by whole lengths of the list and so drops out of the remainder: with 16 paragraphs
    // and first = 5, each pass takes 5 to 15, then 0 to 4. The count is checked only between
    // passes.
    for (std::size_t k = 0; k < kProse.size(); ++k) paragraphs.push_back(kProse[(first + i + k) % kProse.size()]);
    for (std::string& l : wrap_paragraphs(paragraphs, style)) lines.push_back(std::move(l));
  }
  return lines;
}

CorpusPage prose_page(int font_px, int variant, int line_gap_px) {
  FrameStyle style;
  style.font_px = font_px;
  style.line_gap_px = line_gap_px;
  CorpusPage page{"prose-" + std::to_string(font_px) + "px-" + std::to_string(variant), {}};
  // The step of 5 shares no factor with the 16 paragraphs, so variants 0 to 15 all begin
  // differently. The style must be complete here, as it decides both wrapping and drawing.
  page.frame = render_text_frame(prose_lines(std::size_t(variant) * 5, style), style);
  return page;
}

CorpusPage chat_page(int variant) {
  FrameStyle style;
  style.chat = true;
  style.font_px = 15;
  style.line_gap_px = 8;
  if (variant == 0) {
    style.background = {0.93, 0.93, 0.95};
  } else {
    style.background = {0.85, 0.91, 0.98};
    style.left_bubble = {1.0, 0.97, 0.86};
    style.right_bubble = {0.16, 0.47, 0.96};
    style.right_text = {1.0, 1.0, 1.0};
  }
  std::vector<std::string> lines;
  // Rotates the chat by three messages a variant, so each message is still used exactly once.
  for (std::size_t i = 0; i < kChat.size(); ++i) lines.push_back(kChat[(i + std::size_t(variant) * 3) % kChat.size()]);
  return CorpusPage{"chat-" + std::to_string(variant), render_text_frame(lines, style)};
}

CorpusPage tab_page() {
  FrameStyle style;
  style.font_px = 15;
  style.line_gap_px = 12;
  return CorpusPage{"tab-gaps", render_text_frame(kTabs, style)};
}

}  // namespace

std::string CorpusPage::text() const {
  std::string out;
  for (const FrameLine& line : frame.lines) {
    for (char c : line.text) {
      if (c != '\t') out += c;
    }
    out += '\n';
  }
  return out;
}

std::vector<CorpusPage> ocr_corpus() {
  std::vector<CorpusPage> pages;
  for (int px : {13, 14, 15, 16}) {
    // Adding px to v varies the text between sizes: 13 px takes variants 13 and 14, which begin at
    // paragraphs 65 % 16 = 1 and 70 % 16 = 6.
    for (int v = 0; v < 2; ++v) pages.push_back(prose_page(px, v + px, px / 2 + 1));
  }
  pages.push_back(chat_page(0));
  pages.push_back(chat_page(1));
  pages.push_back(tab_page());
  return pages;
}

CorpusPage dense_page(int variant) {
  CorpusPage page = prose_page(13, variant, 2);
  // Renamed because variants 13 and 14 would otherwise carry the names of corpus pages, whose line
  // gap is 7 px, not 2.
  page.name = "dense-" + std::to_string(variant);
  return page;
}

CorpusPage sized_page(int width, int height, int variant) {
  FrameStyle style;
  style.width = width;
  style.height = height;
  style.font_px = 18;
  style.line_gap_px = 2;
  CorpusPage page{std::to_string(width) + "x" + std::to_string(height) + "-" + std::to_string(variant), {}};
  page.frame = render_text_frame(prose_lines(std::size_t(variant) * 7, style), style);
  return page;
}

CorpusPage numbered_page(int width, int height) {
  FrameStyle style;
  style.width = width;
  style.height = height;
  style.font_px = 18;
  style.line_gap_px = 2;
  // Wrapped a number's width short of the margin, so that the numbered line still fits.
  FrameStyle narrower = style;
  // Keeps 6 * 18 = 108 px free, so an 800 px page wraps at 692. Drawing below still uses the full
  // width.
  narrower.width = width - 6 * style.font_px;
  std::vector<std::string> lines = prose_lines(0, narrower);
  // Counting from 1001 keeps the numbers at four digits for up to 8999 lines, so they need about
  // equal room.
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = std::to_string(1001 + i) + " " + lines[i];
  CorpusPage page{"numbered-" + std::to_string(width) + "x" + std::to_string(height), {}};
  page.frame = render_text_frame(lines, style);
  return page;
}

CorpusPage page_view(const CorpusPage& page, int top, int height) {
  CorpusPage view{page.name + "@" + std::to_string(top), {}};
  const RgbaImage& from = page.frame.image;
  RgbaImage& to = view.frame.image;
  to.width = from.width;
  to.height = std::uint32_t(height);
  const std::size_t row = std::size_t(from.width) * 4;
  // Rows lie back to back at four bytes a pixel: 800 px wide, top 100 and height 200 copy bytes
  // 320000 up to 960000. Needs top >= 0 and top + height within the image.
  to.pixels.assign(from.pixels.begin() + std::ptrdiff_t(std::size_t(top) * row),
                   from.pixels.begin() + std::ptrdiff_t(std::size_t(top + height) * row));
  for (FrameLine line : page.frame.lines) {
    // Lines that touch an edge count as whole: with top 100 and height 200, a 20 px line at y 280
    // stays and moves to 180, one at 281 is dropped though part of it remains in the pixels.
    if (line.y < top || line.y + line.h > top + height) continue;
    line.y -= top;
    view.frame.lines.push_back(std::move(line));
  }
  return view;
}

}  // namespace lq::testing
