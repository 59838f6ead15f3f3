// The application object: one per process, with the assets folder found beside
// the program's own units, whatever the working directory.
#pragma once

#include "web/application.h"

web::Application create_app();
