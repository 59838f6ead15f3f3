// Start-up: builds the application (object, page tree, title, the framework's
// own scripts and styles, bindings) ready for the server to run.
#pragma once

#include "web/application.h"

web::Application build_application();
