// The fixed Russian texts that several modules share: error reports, message box captions, switch captions, and
// the category and level words of the log. "%s" is filled with FormatText.
#pragma once

namespace common {

// Plug-in start and stop (the exports).
inline constexpr char16_t kPluginStartError[] = u"Произошла ошибка во время старта плагина. Ошибка: \"%s\"";
inline constexpr char16_t kPluginStopError[] = u"Произошла ошибка во время отключения плагина. Ошибка: \"%s\"";

// Host event errors: the first half, directly followed by one of the second halves.
inline constexpr char16_t kEventError[] = u"Произошла ошибка при обработке события";
inline constexpr char16_t kEventErrorPublishedMessage[] = u" получения опубликованного сообщения. Ошибка: \"%s\"";
inline constexpr char16_t kEventErrorUserEnteredChannel[] = u" входа пользователя в канал. Ошибка: \"%s\"";
inline constexpr char16_t kEventErrorVirtualUserEnteredChannel[] =
    u" входа виртуального пользователя в канал. Ошибка: \"%s\"";
inline constexpr char16_t kEventErrorUserLeftChannel[] = u" выхода пользователя из канала. Ошибка: \"%s\"";
inline constexpr char16_t kEventErrorUserLeftChat[] = u" выхода пользователя из чата. Ошибка: \"%s\"";
inline constexpr char16_t kEventErrorUserStateChanged[] = u" изменения статуса пользователя. Ошибка: \"%s\"";
inline constexpr char16_t kEventErrorUserIconChanged[] = u" изменения иконки пользователя. Ошибка: \"%s\"";
inline constexpr char16_t kEventErrorChannelTopicChanged[] = u" изменения темы канала. Ошибка: \"%s\"";
inline constexpr char16_t kEventErrorFailedAuthorization[] = u" неудачной авторизации пользователя. Ошибка: \"%s\"";

// The socket server.
inline constexpr char16_t kSocketWriteError[] = u"Ошибка записи в сокет клиента. Ошибка: \"%s\"";
inline constexpr char16_t kSocketReadError[] = u"Ошибка чтения из сокета клиента. Ошибка: \"%s\"";
inline constexpr char16_t kServerListenError[] =
    u"Ошибка сервера во время прослушки входящих соединений. Ошибка: \"%s\"";
inline constexpr char16_t kAcceptError[] = u"Невозможно принять входящее подключение. Ошибка: \"%s\"";
inline constexpr char16_t kConnectionCloseError[] = u"Проблемы при закрытии соединения. Ошибка: \"%s\"";
inline constexpr char16_t kListenCheckStartError[] =
    u"Невозможно запустить проверку входящих соединений. Ошибка: \"%s\"";
inline constexpr char16_t kClientListenError[] =
    u"Ошибка клиента во время прослушки входящих соединений. Ошибка: \"%s\"";
inline constexpr char16_t kClientRequestReadError[] = u"Ошибка клиента во время чтения запроса. Ошибка: \"%s\"";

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
