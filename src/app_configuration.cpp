#include "app_configuration.h"

#include <filesystem>

// The framework takes the folder of this unit's sources as the place of the
// program's units; `assets` lies beside them, in the project's root folder.
web::Application create_app() {
  return web::create_application(std::filesystem::path(__FILE__).parent_path().parent_path());
}
