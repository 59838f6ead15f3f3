/*
 * Serializes the page tree to one JSON value and lists its ids, both by depth-first recursion that
 * visits children in order. Element fields are written straight into one output string, and style
 * and property values are spliced in as their existing JSON text.
 */
#include "web/page.h"

namespace web {
namespace {

void append_entries(std::string& out, const Entries& entries) {
  out += '{';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    json::append_string(out, entries[i].first);
    out += ':';
    out += entries[i].second.text;
  }
  out += '}';
}

// For example, a div with id "a" and one text child "hi" becomes
// {"kind":"div","id":"a","children":["hi"]}.
void append_element(std::string& out, const Element& element) {
  // A text element becomes a bare JSON string, so any id, class, style or children it holds are
  // not written.
  if (element.kind == "text") {
    json::append_string(out, element.text);
    return;
  }
  out += "{\"kind\":";
  json::append_string(out, element.kind);
  // Empty fields are left out rather than written empty, so {"kind":"div"} is the smallest
  // element.
  if (!element.id.empty()) {
    out += ",\"id\":";
    json::append_string(out, element.id);
  }
  if (!element.class_name.empty()) {
    out += ",\"className\":";
    json::append_string(out, element.class_name);
  }
  if (!element.style.empty()) {
    out += ",\"style\":";
    append_entries(out, element.style);
  }
  if (!element.properties.empty()) {
    out += ",\"props\":";
    append_entries(out, element.properties);
  }
  if (!element.children.empty()) {
    out += ",\"children\":[";
    for (std::size_t i = 0; i < element.children.size(); ++i) {
      if (i) out += ',';
      append_element(out, element.children[i]);
    }
    out += ']';
  }
  out += '}';
}

// Pre-order, so a parent's id comes before its children's. Duplicates are kept, which lets
// check_bindings compare the count with a set's size.
void collect_ids(const Element& element, std::vector<std::string>& out) {
  if (!element.id.empty()) out.push_back(element.id);
  for (const Element& child : element.children) collect_ids(child, out);
}

}  // namespace

Element text(std::string value) { return Element{.kind = "text", .text = std::move(value)}; }

std::string to_json(const Element& root) {
  std::string out;
  append_element(out, root);
  return out;
}

std::vector<std::string> ids(const Element& root) {
  std::vector<std::string> out;
  collect_ids(root, out);
  return out;
}

}  // namespace web
