/*
 * Gives a window's pages the microphone exactly when the app's access table lets that window and
 * page call the recognise command.
 */
#include "companions/recording_pages.h"

#include <string>

namespace wrenholm {

void allow_recording_pages(App& app, Window& window) {
    window.webview().set_microphone_handler([&app, label = window.label()](const std::string& page_url) {
        return app.admits(kRecognizeCommand, label, page_url);
    });
}

}  // namespace wrenholm
