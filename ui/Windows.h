// The plug-in's windows as the rest of the code opens them. Each function runs on the main thread: it creates the
// window when it is not open (centred on the main window) or brings the open one to the front.
#pragma once

namespace ui {

void ShowLogWindow();    // TLogForm (Log_form.cpp)
void ShowAboutWindow();  // TAboutForm (About_form.cpp)
// TSettingsForm, modally (Settings_window.cpp; nothing without a screen). A request while it is open only focuses
// it. The connections window is ShowConnectionsList (Connections_form.h).
void ShowSettingsWindow();

// Destroys every window of the plug-in except the main one (plug-in stop).
void DestroySecondaryWindows();
// Unregisters the window classes of the plug-in's views once their last window is gone (plug-in stop): a library's
// classes outlive its unload otherwise, their window procedure pointing into code that is gone.
void UnregisterViewClasses();

}  // namespace ui
