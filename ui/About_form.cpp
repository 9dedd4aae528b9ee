// The about window's model and its process-wide reference.
#include "ui/About_form.h"

#include <memory>

#include "common/Product.h"
#include "platform/Shell.h"
#include "ui/Main_form.h"
#include "ui/Windows.h"

namespace ui {
namespace {

// Builds a fixed-size dialog of labels and two clickable links, and keeps its single instance in
// this pointer. ShowAboutWindow hands the pointer itself to ShowOrBringToFront, and the
// constructor fills in the controls and connects the handlers. Closing leads to DestroyAboutForm,
// which empties the pointer, so AboutForm returns null again.
std::unique_ptr<TAboutForm> g_about_form;  // main thread only

FormStyle AboutFormStyle() {
  FormStyle style;
  style.border = FormStyle::kDialog;
  style.width = 276;
  style.height = 264;
  return style;
}

}  // namespace

TAboutForm::TAboutForm() : Form("TAboutForm", AboutFormStyle()) {
  SetCaption(u"О плагине");
  // Leaves the width unset; the logo gets one below. Each returned reference is used up before the
  // next add, so nothing here depends on it staying valid as more controls join the form.
  auto add = [this](const char* name, ControlKind kind, int y, const std::u16string& text) -> Control& {
    Control c;
    c.name = name;
    c.kind = kind;
    c.x = 16, c.y = y, c.height = 16;
    c.text = text;
    return Add(std::move(c));
  };
  Control& logo = add("logo_image", ControlKind::kPicture, 8, u"");
  logo.image = "logo";
  // Centres the logo: (276 - 64) / 2 = 106. It ends at y = 8 + 64 = 72, above the first label at
  // 82.
  logo.x = 106, logo.width = 64, logo.height = 64;
  add("name_label", ControlKind::kLabel, 82, u"Название: " + std::u16string(common::kProductName));
  // "Версия:" padded with blanks; the version is appended at creation.
  Control& version = add("version_label", ControlKind::kLabel, 100, u"Версия:  ");
  version.text += u" " + std::u16string(common::kProductVersion);
  add("authors_label", ControlKind::kLabel, 118, u"Авторы: команда Murmurel");
  add("site_label", ControlKind::kLabel, 142, u"Сайт проекта:");
  add("site_link", ControlKind::kLinkLabel, 158, u"Установка и настройка").hint = kProjectSiteAddress;
  add("forum_label", ControlKind::kLabel, 182, u"Форум поддержки:");
  add("forum_link", ControlKind::kLinkLabel, 198, u"Вопросы и поддержка").hint = kSupportAddress;
  add("thanks_label", ControlKind::kLabel, 222, u"Благодарности");
  add("testers_label", ControlKind::kLabel, 240, u"Бета-тестирование: первые операторы");
  OnClick("site_link", [] { platform::OpenWithDefaultHandler(kProjectSiteAddress); });
  OnClick("forum_link", [] { platform::OpenWithDefaultHandler(kSupportAddress); });
  // The handler belongs to the form it is to destroy, so the destroying function is passed on
  // instead of being called here.
  OnClose([] { DestroyAfterClose(DestroyAboutForm); });
}

TAboutForm* AboutForm() {
  return g_about_form.get();
}

void DestroyAboutForm() {
  g_about_form.reset();
}

void ShowAboutWindow() {
  TMainForm* main = MainForm();
  // Owned by the main window: it stays above it and never sits behind it as a second stray window.
  ShowOrBringToFront(g_about_form, main ? main->Handle() : nullptr, main ? main->Handle() : nullptr);
}

}  // namespace ui
