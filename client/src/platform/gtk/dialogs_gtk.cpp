#include "platform/gtk/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/gtk/gobject_ref.h"

namespace wrenholm {
namespace {

// A top-level window is GTK's until it is destroyed.
using ErrorBox = std::unique_ptr<GtkWidget, FreeWith<gtk_widget_destroy>>;

ErrorBox make_error_box(const std::string& title, const std::string& text) {
    ErrorBox dialog(gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                           text.c_str()));
    gtk_window_set_title(GTK_WINDOW(dialog.get()), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog.get()), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog.get()), TRUE);
    return dialog;
}

void run_blocking(const std::string& title, const std::string& text) {
    const ErrorBox dialog = make_error_box(title, text);
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
}

void show_non_blocking(const std::string& title, const std::string& text) {
    ErrorBox dialog = make_error_box(title, text);
    g_signal_connect(dialog.get(), "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog.get()));
    static_cast<void>(dialog.release());  // the box destroys itself when it is answered
}

}  // namespace

void DialogsGtk::show_error_blocking(const std::string& title, const std::string& text) {
    if (loop_.is_loop_thread()) {
        run_blocking(title, text);
        return;
    }
    // Another thread waits for the box that the loop shows for it.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    loop_.post([title, text, closed, log = log_] {
        guarded(log, "an error box", [&] { run_blocking(title, text); });
        closed->set_value();
    });
    done.wait();
}

void DialogsGtk::show_error(const std::string& title, const std::string& text) {
    if (loop_.is_loop_thread()) {
        show_non_blocking(title, text);
        return;
    }
    loop_.post([title, text] { show_non_blocking(title, text); });
}

}  // namespace wrenholm
