// The nine update bindings of the page: the upload, and the reports fed by the
// store record, each with its inputs, outputs and decline rules.
#pragma once

#include "web/application.h"

void app_callback_function(web::Application& app);
