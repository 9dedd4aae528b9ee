// The fixed Russian texts that several modules share: the exports' error reports, message box captions, switch
// captions, and the category and level words of the log. A text that one module alone writes stays in it. "%s" is
// filled with FormatText.
#pragma once

namespace common {

// Plug-in start and stop (the exports).
inline constexpr char16_t kPluginStartError[] = u"Произошла ошибка во время старта плагина. Ошибка: \"%s\"";
inline constexpr char16_t kPluginStopError[] = u"Произошла ошибка во время отключения плагина. Ошибка: \"%s\"";

// Message box captions by kind: 1 warning, 2 error, 3 question, anything else information.
inline constexpr char16_t kBoxCaptionWarning[] = u"Предупреждение";
inline constexpr char16_t kBoxCaptionError[] = u"Ошибка";
inline constexpr char16_t kBoxCaptionQuestion[] = u"Принятие решения";
inline constexpr char16_t kBoxCaptionInformation[] = u"Информация";

// The main window's switch and connection count.
inline constexpr char16_t kSwitchOffAction[] = u"Выключить плагин";
inline constexpr char16_t kSwitchOnAction[] = u"Включить плагин";
inline constexpr char16_t kNoConnectionsStopped[] = u"Отсутствуют";

// Log words, by category (0 general, 1 database and registries, 2 events and images, 3 connections) and by level
// (0 notice, 1 warn, 2 error).
inline constexpr const char16_t* kCategoryWords[] = {u"Общие", u"БД", u"События", u"Соединения"};
inline constexpr const char16_t* kLevelWords[] = {u"notice", u"warn", u"error"};

}  // namespace common
