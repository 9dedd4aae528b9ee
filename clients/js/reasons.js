// Readable texts, in English and Russian, for the connection's auth states, the server's error codes and the
// module's own failure codes. The numbers are the plug-in's: README "A connection's life" and "Errors".

/** @typedef {"en" | "ru"} Language */

/** Auth states: 6 to 9 are the connection's own; 10 and above are the chat server's refusal reason + 10. */
const AUTH_STATES = {
  6: ["The user has left the chat (the server stopped the plug-in, or the user was taken out)",
      "Пользователь вышел из чата (сервер остановил плагин, или пользователя отключили)"],
  7: ["No user has logged in on this connection yet", "На этом соединении ещё никто не вошёл"],
  8: ["Waiting for the chat server's answer", "Ожидание ответа сервера чата"],
  9: ["In the chat", "В чате"],
  10: ["The chat is full: the maximum number of users is connected", "Чат заполнен: подключено наибольшее число пользователей"],
  11: ["The name is not allowed (special characters, or longer than 40 characters)",
       "Недопустимое имя (особые символы или длиннее 40 символов)"],
  12: ["This user has no access to the server (banned)", "У пользователя нет доступа к серверу (бан)"],
  13: ["The name contains forbidden words", "Имя содержит запрещённые слова"],
  14: ["The name is taken (registered by someone else, or already in the chat)",
       "Имя занято (зарегистрировано другим или уже в чате)"],
  15: ["Too many accounts from this IP address", "Слишком много учётных записей с этого IP-адреса"],
  16: ["The activation request was sent", "Запрос на активацию отправлен"],
  17: ["Wrong password", "Неверный пароль"],
  18: ["The activation request was not processed or was rejected", "Запрос на активацию не обработан или отклонён"],
};

/** The server's error codes. -32602 has several causes; the vanished connection has a text of its own below. */
const ERROR_CODES = {
  [-32700]: ["The server could not read the request", "Сервер не смог прочитать запрос"],
  [-32600]: ["The request is not a valid JSON-RPC 2.0 request", "Запрос не является допустимым запросом JSON-RPC 2.0"],
  [-32601]: ["Unknown method", "Неизвестный метод"],
  [-32602]: ["A parameter is missing or not valid", "Параметр отсутствует или недопустим"],
  [-32603]: ["Internal server error", "Внутренняя ошибка сервера"],
  [-1001]: ["The server cannot determine the client's IP address", "Сервер не может определить IP-адрес клиента"],
  [-1002]: ["A user is already logged in (or logging in) on this connection",
            "На этом соединении пользователь уже вошёл (или входит)"],
  [-1005]: ["The user is not in the chat", "Пользователь не в чате"],
  [-1007]: ["The user has not joined this channel", "Пользователь не вошёл в этот канал"],
  [-1008]: ["No image with this id", "Нет изображения с таким идентификатором"],
  [-1010]: ["Too many connections from this IP address", "Слишком много соединений с этого IP-адреса"],
  [-1011]: ["Too many connections to the server; try again later", "Слишком много соединений с сервером; попробуйте позже"],
  [-1012]: ["The batch's replies exceed the size limit", "Ответы пакета превышают допустимый размер"],
  [-1013]: ["Too many requests in one batch", "Слишком много запросов в одном пакете"],
  [-32001]: ["Join the channel to see its members", "Чтобы видеть участников канала, войдите в него"],
};

/** The module's own failure codes (strings, so they never meet a server's number). */
const CLIENT_CODES = {
  session_vanished: ["The session has expired or was closed on the server", "Сеанс истёк или закрыт на сервере"],
  too_long: ["The text is too long: the server takes at most 40,999 characters in one value",
             "Текст слишком длинный: сервер принимает не более 40 999 символов в одном значении"],
  too_large: ["The request is larger than the server's 1 MiB limit", "Запрос больше предела сервера в 1 МиБ"],
  timeout: ["The server did not answer in time", "Сервер не ответил вовремя"],
  unreachable: ["The server cannot be reached", "Сервер недоступен"],
  connection_lost: ["The connection to the server was lost", "Соединение с сервером потеряно"],
  forbidden: ["The server refused this page's origin (403)", "Сервер отказал странице с этим источником (403)"],
  refused: ["The chat server refused the login", "Сервер чата отказал во входе"],
  not_logged_in: ["Not logged in", "Вход не выполнен"],
  shared_session: ["Another tab of this browser is logged in as another user: log out there first",
                   "Другая вкладка этого браузера вошла под другим именем: сначала выйдите там"],
  logged_out: ["Logged out", "Выход выполнен"],
  credentials_needed: ["Log in again: the session ended and the password is not kept",
                       "Войдите снова: сеанс завершён, а пароль не сохраняется"],
  protocol: ["The server's answer could not be understood", "Ответ сервера не удалось разобрать"],
  ws_policy: ["The server closed the WebSocket: the message was refused (too short or malformed)",
              "Сервер закрыл WebSocket: сообщение отклонено (слишком короткое или неверное)"],
  ws_too_big: ["The server closed the WebSocket: the message was over 1 MiB",
               "Сервер закрыл WebSocket: сообщение больше 1 МиБ"],
};

function pick(pair, language) {
  return pair[language === "ru" ? 1 : 0];
}

/**
 * The text of an auth state (6 to 9, or 10 + the chat server's refusal reason).
 * @param {number} state
 * @param {Language} [language]
 * @returns {string}
 */
export function describeAuthState(state, language = "en") {
  const pair = AUTH_STATES[state];
  if (pair) return pick(pair, language);
  if (state >= 10)
    return language === "ru" ? "Сервер отказал во входе (причина " + (state - 10) + ")"
                             : "The chat server refused the login (reason " + (state - 10) + ")";
  return language === "ru" ? "Неизвестное состояние " + state : "Unknown state " + state;
}

/**
 * The text of an error code: a server's number, or one of the module's own codes.
 * @param {number | string} code
 * @param {Language} [language]
 * @returns {string}
 */
export function describeCode(code, language = "en") {
  const pair = typeof code === "number" ? ERROR_CODES[code] : CLIENT_CODES[code];
  if (pair) return pick(pair, language);
  return language === "ru" ? "Ошибка " + code : "Error " + code;
}

/** The server's data text of a connection id that does not exist (any more). */
export const VANISHED_CONNECTION_DATA = "Such conn_id value does not exist";
