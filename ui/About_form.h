// The about window (TAboutForm): the logo, the plug-in's name and version, the credits and two links to this
// project's documentation. Opened by PluginShowAbout (the host's about request and the tray menu), owned by the main
// window; a second request while it is open only brings it to the front. Its close box, Esc and Enter destroy it.
// It is modeless: a modal loop of its own could outlive the plug-in when the host stops it while the box is open.
#pragma once
#include "ui/Form.h"

namespace ui {

// Where the two links lead: the installation and support sections of the project's README. Fixed here, not a
// setting.
inline constexpr char16_t kProjectSiteAddress[] =
    u"https://murmurel.example.org/README.md#installing-the-dll-in-the-chat-server";
inline constexpr char16_t kSupportAddress[] = u"https://murmurel.example.org/README.md#support";

class TAboutForm : public Form {
 public:
  TAboutForm();
};

TAboutForm* AboutForm();  // the open about window, or null (main thread)
void DestroyAboutForm();

}  // namespace ui
