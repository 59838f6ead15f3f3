// The page tree: the store row, the upload row, the corner ribbon, the seven
// report sections and the footer, with every id, text and style of the page.
#pragma once

#include <string_view>

#include "web/page.h"

// The project's public source repository, which the ribbon and the footer link to.
inline constexpr std::string_view project_home_page = "https://github.com/quorvel/quorvel";

web::Element make_layout();
