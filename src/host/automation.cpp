// --automation: lets WebKitWebDriver drive the real program in end-to-end tests.
#include "base/base64.hpp"
#include "src/host/app_impl.hpp"

namespace brevane::host {

void enable_automation(Application::Impl& app) {
    webkit_web_context_set_automation_allowed(app.web_context, TRUE);
    g_signal_connect(app.web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "brevane");
                         webkit_application_info_set_version(info, 2, 5, 0);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                              auto* app = static_cast<Application::Impl*>(d);
                                              // The window made at start, once; never a second one.
                                              if (app->view && !app->view_automated) {
                                                  app->view_automated = true;
                                                  return app->view;
                                              }
                                              return app->create_main_window();
                                          }),
                                          data);
                     }),
                     &app);
}

void add_automation_commands(std::vector<shell::Command>& table) {
    using namespace shell;
    // Answers its Base64 argument as raw bytes, so the tests can see a binary answer
    // cross the bridge before any real binary command exists.
    table.push_back({"automation_echo_raw", Kind::Task,
                     with_args<std::string>({"data"}, [](const Context&, std::string data) -> Outcome {
                         auto bytes = base64::decode(data);
                         if (!bytes) return reject("Failed to decode data: " + bytes.error());
                         return Answer::raw(std::move(*bytes));
                     })});
}

}  // namespace brevane::host
