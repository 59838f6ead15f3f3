/*
 * Builds the whole page as one tree of web::Element values whose styles and properties are JSON
 * entries, with small builders for each row, header, graph box and table. make_layout calls these
 * builders in page order: the store row, the upload row, the ribbon, seven report sections and the
 * footer. Each section pairs a bordered header bar with a graph box or a table box. Changing an
 * element id changes the name that other code must use to reach that element.
 */
#include "app_layout.h"

#include <utility>

using web::Element;
using web::Entries;
namespace json = web::json;

namespace {

// The orange 'Fork me' ribbon for the top right corner of a page.
constexpr std::string_view ribbon_picture =
    "https://github.blog/wp-content/uploads/2008/12/forkme_right_orange_ff7600.png";

// Every string style or property value goes through this helper, while numeric values call
// json::number directly.
json::Json text(std::string_view value) { return json::text(value); }

// The store row: a hidden number input that nothing reads, and the memory
// store that carries the uploaded history to the report bindings.
Element store_row() {
  return {.kind = "div",
          .class_name = "row",
          .children = {
              {.kind = "input",
               .id = "upload_file_success_flag",
               .style = {{"display", text("none")}},
               .properties = {{"type", text("number")}, {"value", json::number(std::int64_t{1})}}},
              {.kind = "store", .id = "store_memory_history_data"},
          }};
}

// One row holding a single red link with a pointer cursor; "_blank" opens the target in a new tab,
// and the label is the link's only child.
Element help_link(std::string_view label, std::string_view target) {
  return {.kind = "div",
          .class_name = "row",
          .style = {{"margin-top", text("10px")}},
          .children = {{.kind = "a",
                        .style = {{"cursor", text("pointer")}, {"color", text("red")}},
                        .properties = {{"href", text(target)}, {"target", text("_blank")}},
                        .children = {web::text(std::string(label))}}}};
}

// The upload row: the upload area, and the two help links beside it.
Element upload_row() {
  // Setting "multiple" to false makes the area accept one file per upload. The lineHeight matches
  // the 60px height, so the single line of link text sits centred vertically in the dashed box.
  Element area{.kind = "upload",
               .id = "dcc_upload_file",
               .style = {{"width", text("100%")},
                         {"height", text("60px")},
                         {"lineHeight", text("60px")},
                         {"borderWidth", text("1px")},
                         {"borderStyle", text("dashed")},
                         {"borderRadius", text("5px")},
                         {"textAlign", text("center")},
                         {"margin-top", text("10px")},
                         {"margin-bottom", text("20px")}},
               .properties = {{"multiple", json::boolean(false)}},
               .children = {{.kind = "div",
                             .children = {{.kind = "a",
                                           .id = "upload_link",
                                           .style = {{"cursor", text("pointer")}},
                                           .children = {web::text("点击上传Chrome历史记录文件")}}}}}};
  // Two "five columns" cells sit side by side, with the upload area on the left and both help
  // links on the right.
  return {.kind = "div",
          .class_name = "row",
          .children = {
              {.kind = "div", .class_name = "five columns", .children = {std::move(area)}},
              {.kind = "div",
               .class_name = "five columns",
               .children = {help_link("问题1: 如何获取Chrome历史记录文件?", "assets/static/help.html"),
                            help_link("问题2: 是否存在窃取隐私问题?", "assets/static/help.html#privacy")}},
          }};
}

// The image is placed absolutely at top 0 and right 0, and its z-index of 99999 keeps it above the
// page's other content. It links to project_home_page in a new tab.
Element ribbon() {
  return {.kind = "div",
          .children = {
              {.kind = "a",
               .properties = {{"href", text(project_home_page)}, {"target", text("_blank")}},
               .children = {{.kind = "img",
                             .style = {{"position", text("absolute")},
                                       {"top", json::number(std::int64_t{0})},
                                       {"right", json::number(std::int64_t{0})},
                                       {"border", json::number(std::int64_t{0})},
                                       {"z-index", text("99999")}},
                             .properties = {{"src", text(ribbon_picture)}, {"alt", text("Fork me on GitHub")}}}}}}};
}

// Six of the seven section titles share this style. The hour section's title spells out the same
// two entries itself, plus line-height, margin and float, so that it lines up with its dropdown.
Entries title_style() { return {{"font-weight", text("bold")}, {"color", text("red")}}; }

// The title always comes first in the bar, and the elements in `more` follow it in their given
// order. For the count section this gives the title, then the "显示个数:" label, then the input.
Element header_bar(Element title, std::vector<Element> more) {
  Element bar{.kind = "div",
              .class_name = "row",
              .style = {{"border-top-style", text("solid")}, {"border-bottom-style", text("solid")}},
              .children = {std::move(title)}};
  for (Element& child : more) bar.children.push_back(std::move(child));
  return bar;
}

Element title_span(std::string_view title, Entries style) {
  return {.kind = "span", .style = std::move(style), .children = {web::text(std::string(title))}};
}

// A graph that fills a box half as high as wide, with a loading indicator in
// the middle of the box while the graph's update is under way.
Element graph_box(std::string_view id) {
  // The graph fills its parent absolutely, and config displayModeBar false hides the graph's mode
  // bar.
  Element graph{.kind = "graph",
                .id = std::string(id),
                .style = {{"position", text("absolute")},
                          {"width", text("100%")},
                          {"height", text("100%")},
                          {"top", text("0")},
                          {"left", text("0")},
                          {"bottom", text("0")},
                          {"right", text("0")}},
                .properties = {{"config", json::object({{"displayModeBar", json::boolean(false)}})}}};
  Element loading{.kind = "loading",
                  .style = {{"position", text("absolute")},
                            {"top", text("50%")},
                            {"left", text("50%")},
                            {"transform", text("translate(-50%,-50%)")}},
                  .properties = {{"type", text("dot")}},
                  .children = {std::move(graph)}};
  // A percentage padding is measured against the width, so padding-bottom 50% makes this box half
  // as high as it is wide (an 800px wide box is 400px high). The absolutely placed loading wrapper
  // and graph then fill that box.
  return {.kind = "div",
          .style = {{"position", text("relative")},
                    {"margin", text("0 auto")},
                    {"width", text("100%")},
                    {"padding-bottom", text("50%")}},
          .children = {std::move(loading)}};
}

// One table column: `id` is the key read from each data row, and `name` is the header text.
json::Json column(std::string_view id, std::string_view name) {
  return json::object({{"id", text(id)}, {"name", text(name)}});
}

// The stay-time column: hours to two significant digits followed by 小时,
// negative values in parentheses, "N/A" for an empty value.
json::Json stay_time_column() {
  // The symbol pair puts nothing before the number and 小时 after it. In "($.2r", "(" sets the
  // parentheses, "$" applies that symbol and ".2r" keeps two significant digits, so 1.234 shows as
  // "1.2小时".
  json::Json format = json::object({{"locale", json::object({{"symbol", json::array({text(""), text("小时")})}})},
                                    {"nully", text("N/A")},
                                    {"specifier", text("($.2r")}});
  return json::object(
      {{"id", text("count")}, {"name", text("停留时间")}, {"type", text("numeric")}, {"format", format}});
}

// The table scrolls its rows within its height, so it takes the keyboard focus,
// as a region named by its section's title.
Element table_box(std::string_view id, std::string_view title, json::Json count_column) {
  // A single placeholder row, keyed by the same four column ids, lets the table show something
  // until its "data" property is replaced.
  json::Json placeholder =
      json::object({{"id", text("0")}, {"url", text("初始化")}, {"title", text("初始化")}, {"count", text("初始化")}});
  // Columns run in this order: number, the caller's count column, URL and title. Odd rows get a
  // light grey shade, and the table grows to at most 400px high.
  Element table{
      .kind = "table",
      .id = std::string(id),
      .properties = {
          {"columns", json::array({column("id", "编号"), std::move(count_column), column("url", "网页地址"),
                                   column("title", "网页标题")})},
          {"data", json::array({std::move(placeholder)})},
          {"style_header", json::object({{"fontWeight", text("bold")},
                                         {"backgroundColor", text("white")},
                                         {"borderBottom", text("1px solid black")}})},
          {"style_cell",
           json::object({{"textAlign", text("left")}, {"fontSize", text("15px")}, {"border", text("1px solid grey")}})},
          {"style_table", json::object({{"minHeight", text("1px")}, {"maxHeight", text("400px")}})},
          {"style_data_conditional", json::array({json::object({{"if", json::object({{"row_index", text("odd")}})},
                                                                {"backgroundColor", text("rgb(248, 248, 248)")}})})},
          {"role", text("region")},
          {"tabindex", text("0")},
          {"aria-label", text(title)},
      }};
  // The wrapper's overflowY scroll lets rows beyond the 400px maximum scroll inside the section.
  return {.kind = "div", .style = {{"overflowY", text("scroll")}}, .children = {std::move(table)}};
}

// Puts the header above the body. Every section except the last gets 150px of space below it; the
// last one sits directly on the footer.
Element section(Element header, Element body, bool last) {
  Element result{.kind = "div", .children = {std::move(header), std::move(body)}};
  if (!last) result.style = {{"margin-bottom", text("150px")}};
  return result;
}

// Named for screen readers by the text that stands before it, "显示个数:".
Element count_box() {
  // The input is of type text but starts with the number 10, so ten entries are asked for until
  // the user types something else.
  return {.kind = "input",
          .id = "input_website_count_rank",
          .style = {{"margin-top", text("10px")}, {"margin-bottom", text("10px")}},
          .properties = {
              {"type", text("text")}, {"value", json::number(std::int64_t{10})}, {"aria-label", text("显示个数")}}};
}

// Named for screen readers by the end of the title that stands before it,
// "某日不同时刻访问次数, 选择时刻: ".
Element date_dropdown() {
  // The only option at first is an 初始化 placeholder. clearable false means a chosen day cannot be
  // emptied, and searchable false turns off typing in the box; "three columns" sets the dropdown's
  // width beside the floated title.
  return {
      .kind = "dropdown",
      .id = "dropdown_time_1",
      .class_name = "three columns",
      .properties = {{"options", json::array({json::object({{"label", text("初始化")}, {"value", text("初始化")}})})},
                     {"clearable", json::boolean(false)},
                     {"searchable", json::boolean(false)},
                     {"aria-label", text("选择时刻")}}};
}

// A centred, 50px wide logo image that opens the project's home page in a new tab.
Element footer() {
  return {.kind = "div",
          .style = {{"text-align", text("center")}},
          .children = {{.kind = "a",
                        .properties = {{"href", text(project_home_page)}, {"target", text("_blank")}},
                        .children = {{.kind = "img",
                                      .style = {{"margin", text("0 auto")}, {"width", text("50px")}},
                                      .properties = {{"src", text("assets/image/GitHub-Mark-Light.png")},
                                                     {"alt", text("GitHub 项目主页")}}}}}}};
}

}  // namespace

Element make_layout() {
  // Each table's title is named once, so that the header text and the table's aria-label always
  // match.
  constexpr std::string_view stay_time_title = "页面访问停留总时间排名";
  constexpr std::string_view count_title = "访问次数最多的100个URL";
  // The count section's header shows its title, then this label, then the input, in that order.
  Element ranking_count = count_box();
  Element count_label{.kind = "span", .children = {web::text("显示个数:")}};
  // The children's order is the page's order from top to bottom. Only the last section passes
  // true, so it alone has no bottom margin.
  return {.kind = "div",
          .children = {
              store_row(),
              upload_row(),
              ribbon(),
              section(header_bar(title_span("页面访问次数排名, ", title_style()), {count_label, ranking_count}),
                      graph_box("graph_website_count_rank"), false),
              section(header_bar(title_span(stay_time_title, title_style()), {}),
                      table_box("table_url_time_rank", stay_time_title, stay_time_column()), false),
              section(header_bar(title_span("每日页面访问次数", title_style()), {}), graph_box("graph_day_count_rank"),
                      false),
              section(header_bar(title_span("某日不同时刻访问次数, 选择时刻: ", {{"font-weight", text("bold")},
                                                                                 {"color", text("red")},
                                                                                 {"line-height", text("34px")},
                                                                                 {"margin-right", text("10px")},
                                                                                 {"float", text("left")}}),
                                 {date_dropdown()}),
                      graph_box("graph_day_diff_time_count"), false),
              section(header_bar(title_span(count_title, title_style()), {}),
                      table_box("table_url_count_rank", count_title, column("count", "访问次数")), false),
              section(header_bar(title_span("搜索关键词排名", title_style()), {}),
                      graph_box("graph_search_word_count_rank"), false),
              section(header_bar(title_span("搜索引擎使用情况", title_style()), {}),
                      graph_box("graph_search_engine_count_rank"), true),
              footer(),
          }};
}
