// The page tree: elements of the page with their ids, classes, styles,
// properties and children, and its form as JSON for the browser runtime.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "web/json.h"

namespace web {

// Ordered name-value pairs. Styles keep their property names as written
// (camel case or hyphenated); the browser runtime maps both to CSS.
using Entries = std::vector<std::pair<std::string, json::Json>>;

// One element of the page. `kind` names a browser component: the HTML kinds
// "div", "span", "a", "img", and the components "input", "dropdown", "loading",
// "graph", "table", "upload" and "store". A text child is an element of kind
// "text" whose `text` holds it.
struct Element {
  std::string kind;
  std::string id;
  std::string class_name;
  Entries style;
  Entries properties;
  std::vector<Element> children;
  std::string text;
};

Element text(std::string value);

// The tree as one JSON value:
// {"kind":..,"id":..,"className":..,"style":{..},"props":{..},"children":[..]}
// with absent id, class, style and properties left out, and text children as
// JSON strings.
std::string to_json(const Element& root);

// Every id in the tree, in document order.
std::vector<std::string> ids(const Element& root);

}  // namespace web
