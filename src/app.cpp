#include "app.h"

#include "app_callback.h"
#include "app_configuration.h"
#include "app_layout.h"

web::Application build_application() {
  web::Application app = create_app();
  web::Element layout = make_layout();
  // The bindings' unit, with the report computations and the reader, is linked
  // into the program; app_callback_function below registers its bindings.
  app.title = "Quorvel";
  app.language = "zh-CN";  // the page's texts are Simplified Chinese
  web::serve_framework_styles(app);
  web::serve_framework_scripts(app);
  app.layout = std::move(layout);
  app_callback_function(app);
  return app;
}
