// A client of the Murmurel JSON-RPC API for web pages and Node: logging in, channels, members, sending, live
// actions as events, and one reconnect loop that keeps the session alive over a WebSocket or HTTP long polling.
// An ES module with no build step and no dependency; the types are JSDoc.
//
// How the session is kept:
// - One loop (`#run`) makes every attempt to (re)establish the session, one after the other: an attempt opens the
//   transport, opens or checks the connection, logs the user in and rejoins the channels. Transports and calls
//   never start an attempt; they only report a loss to the current session, which the loop is waiting on. So there
//   is never more than one attempt in flight, and attempts are spaced by exponential back-off with jitter (capped,
//   reset after a success).
// - WebSocket first (actions pushed); when the upgrade fails but the HTTP API answers (a proxy that does not pass
//   upgrades), long polling with `since` and `wait` from then on.
// - The connection id and the number of the last action handled are kept in storage (sessionStorage in a page),
//   written after the handlers of the actions ran, so a new instance (a reloaded page) goes on from there and
//   nothing is lost or handled twice: over polling with `since`, over WebSocket with `get_actions` `resume` on the
//   new socket (the server keeps a resumable connection and its actions for a while after its socket closed).
// - The tabs of a browser share one session where it has SharedWorker (`createClient`, `SharedClient` below, and the
//   worker script murmurel-shared.js): one transport and one poll loop for all of them. The first tab logs in,
//   later tabs attach to the running session, a log-out in any tab ends it for all, and when the last tab closes
//   the session is left to the server (it expires about a minute later) or picked up by that tab's reload.

import { describeAuthState, describeCode, VANISHED_CONNECTION_DATA } from "./reasons.js";

export { describeAuthState, describeCode } from "./reasons.js";

/** The longest string value the server reads: 41,000 rounds of its reader, the closing quote included. */
export const MAX_STRING_ROUNDS = 40999;
/** The largest request body the server takes (1 MiB); a larger one is not answered and its socket is closed. */
export const MAX_BODY_BYTES = 1048576;

export const AUTH_USER_LEFT = 6;
export const AUTH_NO_USER = 7;
export const AUTH_WAITING = 8;
export const AUTH_IN_CHAT = 9;
export const AUTH_REFUSED_BASE = 10;

// Refusals that a repeated login may outlive: the chat is full, or the name is still held by our own previous
// user (a socket lost on our side is noticed by the server only later). On a first login they are final.
const RETRIED_REFUSALS = new Set([10, 14]);
// A poll that the server (or a proxy) held at least this long and that then failed is asked again at once.
const HELD_POLL_MS = 500;
// A resumable WebSocket connection acknowledges its pushed actions after this many (and at each keep-alive), so
// that the server keeps few of them.
const ACK_EVERY = 100;

/**
 * @typedef {object} Action
 * @property {string} method   the action's name (`public_mess`, `user_auth_state`, ...)
 * @property {any} result      its value, as README "Actions" shows it
 * @property {number} [seq]    its sequence number (polling with `since`, or a resumable WebSocket connection)
 */

/**
 * @typedef {object} Storage  what the session is kept in (the Web Storage interface)
 * @property {(key: string) => string | null} getItem
 * @property {(key: string, value: string) => void} setItem
 * @property {(key: string) => void} removeItem
 */

/**
 * @typedef {object} Backoff
 * @property {number} [initial]  the first delay, ms (500)
 * @property {number} [max]      the cap, ms (30000)
 * @property {number} [factor]   growth per failed attempt (2)
 * @property {number} [jitter]   the share of a delay taken off at random, 0 to 1 (0.5)
 */

/**
 * @typedef {object} ClientOptions
 * @property {string} [url]            the HTTP API address (default in a page: "api/" beside it)
 * @property {string} [wsUrl]          the WebSocket address (default: `url` with ws: or wss:)
 * @property {"auto" | "websocket" | "poll"} [transport]  (auto: WebSocket, polling when the upgrade fails)
 * @property {any} [WebSocket]         a WebSocket constructor (default globalThis.WebSocket)
 * @property {typeof fetch} [fetch]    (default globalThis.fetch)
 * @property {Storage} [storage]       (default globalThis.sessionStorage, else memory)
 * @property {string} [storageKey]     ("murmurel.session")
 * @property {string} [appName]        sent with conn_init ("murmurel.js")
 * @property {number} [wait]           seconds a poll may wait for actions (25; at most 50)
 * @property {number} [callTimeout]    ms for a reply, for opening a socket and for a login's outcome (20000)
 * @property {number} [pollGrace]      ms a poll may take beyond its wait before it counts as lost (10000)
 * @property {number} [keepAlive]      ms between checks of an idle WebSocket (30000; 0: none)
 * @property {boolean} [resumable]     false: poll without since and wait and keep a WebSocket connection bound to
 *                                     its socket, as before the server numbered its actions and resumed sockets
 *                                     (a reply lost on the way is lost; a reload is a new login)
 * @property {Backoff} [backoff]
 * @property {"en" | "ru"} [language]  of the reasons (en)
 * @property {() => number} [random]   for the jitter (Math.random)
 */

/** A refusal or failure: `code` is the server's number or one of the module's own codes (strings). */
export class MurmurelError extends Error {
  /**
   * @param {number | string} code
   * @param {{data?: string, authState?: number, language?: string, cause?: any}} [details]
   */
  constructor(code, details = {}) {
    const language = details.language === "ru" ? "ru" : "en";
    const reason = details.authState !== undefined ? describeAuthState(details.authState, language)
                                                   : describeCode(code, language);
    super(details.data ? reason + " (" + details.data + ")" : reason);
    this.name = "MurmurelError";
    /** @type {number | string} */
    this.code = code;
    /** @type {string | undefined} the server's own text */
    this.data = details.data;
    /** @type {number | undefined} for a refused login: the auth state (10 + the chat server's reason) */
    this.authState = details.authState;
    /** @type {string} the readable reason alone */
    this.reason = reason;
    if (details.cause !== undefined) this.cause = details.cause;
  }
}

/**
 * How many rounds the server's reader takes for a string value as JSON.stringify writes it: one per UTF-16 unit,
 * one per escape pair (so `\u0001` takes 5). More than MAX_STRING_ROUNDS and the whole request is refused with
 * -32700, answered with id 0.
 * @param {string} text
 * @returns {number}
 */
export function stringRounds(text) {
  const json = JSON.stringify(String(text));
  let rounds = 0;
  for (let i = 1; i < json.length - 1; i++) {
    if (json[i] === "\\") i++;
    rounds++;
  }
  return rounds;
}

function isVanished(error) {
  return error instanceof MurmurelError && error.code === -32602 && error.data === VANISHED_CONNECTION_DATA;
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => { items.set(key, String(value)); },
    removeItem: (key) => { items.delete(key); },
  };
}

// ---- Events ------------------------------------------------------------------------------------------------------

class Emitter {
  #handlers = new Map();

  /**
   * Calls fn for each event of that name; answers a function that removes it.
   * @param {string} name
   * @param {(...args: any[]) => void} fn
   */
  on(name, fn) {
    if (!this.#handlers.has(name)) this.#handlers.set(name, new Set());
    this.#handlers.get(name).add(fn);
    return () => this.off(name, fn);
  }

  off(name, fn) {
    this.#handlers.get(name)?.delete(fn);
  }

  once(name, fn) {
    const off = this.on(name, (...args) => { off(); fn(...args); });
    return off;
  }

  // A handler's exception is thrown again outside the module's own work, so it shows but breaks nothing here.
  emit(name, ...args) {
    for (const fn of [...(this.#handlers.get(name) || [])]) {
      try {
        fn(...args);
      } catch (error) {
        setTimeout(() => { throw error; }, 0);
      }
    }
  }
}

// ---- Transports ----------------------------------------------------------------------------------------------------
// Each has kind, alive, call(method, params, timeoutMs) and close(); a loss is reported once to onLost.

function requestText(method, params, id) {
  return JSON.stringify({ jsonrpc: "2.0", method, params, id });
}

class HttpTransport {
  kind = "poll";
  alive = true;
  #client;
  #controllers = new Set();
  #nextId = 0;
  onLost = () => {};

  constructor(client) {
    this.#client = client;
  }

  async open() {}

  async call(method, params, timeoutMs) {
    if (!this.alive) throw this.#client.error("connection_lost");
    const body = this.#client.checkedBody(method, params, ++this.#nextId);
    const controller = new AbortController();
    this.#controllers.add(controller);
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; controller.abort(); }, timeoutMs);
    try {
      let response;
      try {
        response = await this.#client.fetch(this.#client.url, {
          method: "POST", body, headers: { "Content-Type": "application/json" }, signal: controller.signal,
        });
      } catch (cause) {
        throw this.#client.error(timedOut ? "timeout" : this.alive ? "unreachable" : "connection_lost", { cause });
      }
      if (response.status === 403) throw this.#client.error("forbidden");
      if (!response.ok) throw this.#client.error("connection_lost", { data: "HTTP " + response.status });
      let reply;
      try {
        reply = JSON.parse(await response.text());
      } catch (cause) {
        throw this.#client.error(timedOut ? "timeout" : this.alive ? "protocol" : "connection_lost", { cause });
      }
      // One request per HTTP request: the reply is this request's, whatever id it carries (a request the server
      // could not read is answered with id 0).
      if (reply && reply.error) throw this.#client.serverError(reply.error);
      if (!reply || typeof reply !== "object" || Array.isArray(reply)) throw this.#client.error("protocol");
      // Without since and wait a parked poll is answered by the action itself; with them it is an ordinary reply.
      return "result" in reply && "id" in reply ? reply.result : reply;
    } finally {
      clearTimeout(timer);
      this.#controllers.delete(controller);
    }
  }

  close() {
    this.alive = false;
    for (const controller of this.#controllers) controller.abort();
  }
}

class SocketTransport {
  kind = "websocket";
  alive = true;
  #client;
  #socket = null;
  #pending = new Map();  // id -> {resolve, reject, timer}, in the order sent: the server answers in that order
  #nextId = 0;
  #lost = false;
  onLost = () => {};
  onAction = () => {};

  constructor(client) {
    this.#client = client;
  }

  open(timeoutMs) {
    return new Promise((resolve, reject) => {
      let socket;
      try {
        socket = new this.#client.WebSocket(this.#client.wsUrl);
      } catch (cause) {
        this.alive = false;
        reject(this.#client.error("unreachable", { cause }));
        return;
      }
      this.#socket = socket;
      let opened = false;
      const timer = setTimeout(() => {
        if (opened) return;
        this.close();
        reject(this.#client.error("timeout"));
      }, timeoutMs);
      socket.onopen = () => {
        opened = true;
        clearTimeout(timer);
        resolve();
      };
      socket.onmessage = (event) => this.#received(event.data);
      // A failure may bring "error" and then "close" (browsers), or "error" alone (Node 20 on a refused upgrade);
      // either ends the socket, once.
      let failedOnce = false;
      const failed = (code) => {
        if (failedOnce) return;
        failedOnce = true;
        clearTimeout(timer);
        const error = this.#client.error(code === 1008 ? "ws_policy" : code === 1009 ? "ws_too_big"
                                         : opened ? "connection_lost" : "unreachable",
                                         { data: code ? "WebSocket close " + code : undefined });
        this.#ended(error);
        if (!opened) reject(error);
      };
      socket.onerror = () => {
        failed(undefined);
        this.close();
      };
      socket.onclose = (event) => failed(event && event.code);
    });
  }

  #received(data) {
    let message;
    try {
      message = JSON.parse(typeof data === "string" ? data : String(data));
    } catch (cause) {
      this.#client.emit("error", this.#client.error("protocol", { cause }));
      return;
    }
    if (!message || typeof message !== "object") return;
    const id = message.id;
    if (id !== undefined && id !== null && this.#pending.has(id)) {
      this.#settle(id, message);
    } else if (message.error) {
      // An error the server could not tie to a request (it answers with id 0 when it cannot read one). Replies
      // come in the order of the requests, so it is the answer to the oldest request still waiting.
      const error = this.#client.serverError(message.error);
      this.#client.emit("error", error);
      const oldest = this.#pending.keys().next();
      if (!oldest.done) this.#settle(oldest.value, message);
    } else if (typeof message.method === "string" && "result" in message && !("id" in message)) {
      this.onAction(typeof message.seq === "number" ? { method: message.method, result: message.result, seq: message.seq }
                                                    : { method: message.method, result: message.result });
    }
  }

  #settle(id, message) {
    const waiter = this.#pending.get(id);
    this.#pending.delete(id);
    clearTimeout(waiter.timer);
    if (message.error) waiter.reject(this.#client.serverError(message.error));
    else waiter.resolve(message.result);
  }

  call(method, params, timeoutMs) {
    if (!this.alive || !this.#socket || this.#socket.readyState !== 1)
      return Promise.reject(this.#client.error("connection_lost"));
    const id = ++this.#nextId;
    let body;
    try {
      body = this.#client.checkedBody(method, params, id);
    } catch (error) {
      return Promise.reject(error);
    }
    return new Promise((resolve, reject) => {
      // A reply that does not come in time means a dead link or a server that stopped serving: the socket is
      // given up, and the loop decides what follows.
      const timer = setTimeout(() => {
        this.#pending.delete(id);
        reject(this.#client.error("timeout"));
        this.close();
        this.#ended(this.#client.error("timeout"));
      }, timeoutMs);
      this.#pending.set(id, { resolve, reject, timer });
      this.#socket.send(body);
    });
  }

  #ended(error) {
    this.alive = false;
    for (const waiter of this.#pending.values()) {
      clearTimeout(waiter.timer);
      waiter.reject(error);
    }
    this.#pending.clear();
    if (!this.#lost) {
      this.#lost = true;
      this.onLost(error);
    }
  }

  close() {
    this.alive = false;
    const socket = this.#socket;
    if (socket && socket.readyState < 2) {
      try {
        socket.close(1000);
      } catch {
        // already closing
      }
    }
  }
}

// ---- One attempt's session -----------------------------------------------------------------------------------------

class Session {
  alive = true;
  established = false;
  /** @type {Promise<{kind: string, error?: MurmurelError}>} */
  lost;
  #resolve;

  constructor() {
    this.lost = new Promise((resolve) => { this.#resolve = resolve; });
  }

  lose(loss) {
    if (!this.alive) return;
    this.alive = false;
    this.#resolve(loss);
  }

  // The promise, or the loss of the session as an error, whichever comes first.
  guard(promise) {
    return Promise.race([promise, this.lost.then((loss) => { throw loss.error || new MurmurelError("connection_lost"); })]);
  }
}

// ---- The client ----------------------------------------------------------------------------------------------------

/**
 * A session with the chat. Events (`on(name, fn)`):
 * - every action by its name (`public_mess`, `user_channel_connect`, ...): fn(result, action); and `action`: fn(action)
 * - `state`: fn({state, delay?, attempt?, error?}): "connecting", "connected", "reconnecting" (with the delay
 *   in ms before the next attempt and the error that caused it), "logged_out" (with the reason, when it was not
 *   asked for)
 * - `reconnected`: fn({newLogin}): the session is back; newLogin means a new connection (what was said meanwhile
 *   was not received)
 * - `transport`: fn(kind): the transport in use ("websocket" or "poll")
 * - `actions_dropped`: fn(count): the server's queue for this connection overflowed
 * - `error`: fn(MurmurelError): an error not tied to a call (an error reply without an id, an unreadable message)
 */
export class MurmurelClient extends Emitter {
  /** @param {ClientOptions} [options] */
  constructor(options = {}) {
    super();
    const page = typeof location !== "undefined" ? location.href : undefined;
    if (!options.url && !page) throw new TypeError("murmurel: the API address (url) is needed outside a page");
    this.url = new URL(options.url || "api/", page).href;
    this.wsUrl = options.wsUrl || this.url.replace(/^http/, "ws");
    this.transportChoice = options.transport || "auto";
    this.WebSocket = options.WebSocket || globalThis.WebSocket;
    // Without a fetch of its own, the page's current one is used at each call (a page may wrap it later).
    this.fetch = options.fetch ? (...args) => options.fetch(...args) : (...args) => globalThis.fetch(...args);
    let storage = options.storage;
    if (!storage) {
      try {
        storage = globalThis.sessionStorage;
      } catch {
        storage = undefined;  // a page whose storage is blocked
      }
    }
    this.storage = storage || memoryStorage();
    this.storageKey = options.storageKey || "murmurel.session";
    this.appName = options.appName ?? "murmurel.js";
    this.wait = Math.min(50, Math.max(0, options.wait ?? 25));
    this.callTimeout = options.callTimeout ?? 20000;
    this.pollGrace = options.pollGrace ?? 10000;
    this.keepAlive = options.keepAlive ?? 30000;
    this.resumable = options.resumable ?? true;
    this.backoff = { initial: 500, max: 30000, factor: 2, jitter: 0.5, ...(options.backoff || {}) };
    this.language = options.language === "ru" ? "ru" : "en";
    this.random = options.random || Math.random;

    /** @type {"idle" | "connecting" | "connected" | "reconnecting" | "logged_out" | "detached"} */
    this.state = "idle";
    /** @type {string | null} */
    this.connId = null;
    /** @type {string | null} */
    this.nick = null;
    /** the number of the last numbered action handled */
    this.seq = 0;
    /** @type {number | null} the connection's last known auth state */
    this.authState = null;
    /** @type {Set<string>} the channels the user is in, and is put back into after a new login */
    this.channels = new Set();
    /** @type {any} the page's own data, stored with the session in the same write (for a reload) */
    this.appState = null;

    this._credentials = null;
    this._loop = null;
    this._wanted = false;
    this._session = null;
    this._transport = null;
    this._upgradeFailed = false;
    this._onlyPoll = false;
    this._wake = null;
    this._authWaiters = new Set();
    this._actionWaiters = new Set();
    this._keepAliveTimer = null;
    this._hadSession = false;
    this._kind = null;
    this._retryFirst = false;
    this._runs = 0;
    this._acked = 0;
  }

  /** The transport in use: "websocket", "poll", or null. */
  get transport() {
    return this._transport ? this._transport.kind : null;
  }

  // ---- Logging in and out ----------------------------------------------------------------------------------------

  /**
   * Logs a user in (user_connect, or user_reg with `register`) and keeps the session alive until logout(): it is
   * re-established by itself after a lost connection, a stop of the plug-in (state 6) or a vanished connection,
   * with back-off between attempts. Resolves once the user is in the chat; rejects when this first attempt fails
   * (a refusal carries error.authState: 10 + the chat server's reason; a browser cannot tell a page refused by
   * CORS from a server that is down), or, with `retry`, goes on trying a server that cannot be reached, with the
   * same back-off, until it succeeds, is refused or logout() is called.
   * @param {{nick: string, password: string, register?: boolean, sex?: number, retry?: boolean}} credentials
   */
  login({ nick, password, register = false, sex = 0, retry = false }) {
    if (this._wanted) return Promise.reject(new Error("murmurel: already logged in; log out first"));
    for (const [name, value] of [["nick", nick], ["pass", password]])
      if (stringRounds(value ?? "") > MAX_STRING_ROUNDS) return Promise.reject(this.error("too_long", { data: name }));
    this._credentials = { nick, password: password ?? "", register, sex };
    this.nick = nick;
    this.connId = null;
    this.seq = 0;
    this.channels = new Set();
    this.appState = null;
    this._onlyPoll = this.transportChoice === "poll";
    this._retryFirst = retry;
    this.forget();
    return this.#start();
  }

  /**
   * Picks up a session kept in storage by an earlier instance (a page before its reload), over the transport it was on: resolves
   * true when the connection is still there and goes on from the last action handled; false (and nothing kept)
   * when it has ended. A server that cannot be reached is tried again with the back-off meanwhile. With a password the user is logged in again by itself when the session has ended meanwhile.
   * restore(appState) is called with the page's stored data before any action is handled.
   * @param {{password?: string, restore?: (appState: any) => void}} [options]
   * @returns {Promise<boolean>}
   */
  async resume({ password, restore } = {}) {
    if (this._wanted) return false;
    const saved = this.#read();
    if (!saved || !saved.connId) return false;
    // A polling connection is picked up by polling; a WebSocket one by a new socket, when the server keeps it.
    const usable = saved.transport === "poll" ? this.transportChoice !== "websocket"
                                              : saved.transport === "websocket" && this.transportChoice !== "poll" &&
                                                this.resumable && this.WebSocket;
    if (!usable) return false;
    this.connId = saved.connId;
    this.nick = saved.nick || null;
    this.seq = Number(saved.seq) || 0;
    this.channels = new Set(Array.isArray(saved.channels) ? saved.channels : []);
    this.appState = saved.appState ?? null;
    this._credentials = password !== undefined && this.nick ? { nick: this.nick, password, register: false, sex: 0 }
                                                            : null;
    this._onlyPoll = saved.transport === "poll";
    this._kind = saved.transport;
    // The session exists on the server: a server that cannot be reached at the moment is tried again.
    this._retryFirst = true;
    // The page's own state goes back first: the actions that follow it may come with the first poll.
    if (restore) restore(this.appState);
    try {
      await this.#start();
      return true;
    } catch {
      return false;
    }
  }

  /** Ends the session on the server (conn_close) and forgets it. */
  async logout() {
    const transport = this._transport;
    const connId = this.connId;
    this.#stop({ kind: "logout" });
    if (connId) {
      // The socket may be gone or still opening: over HTTP the connection can be closed on its own.
      const closing = transport && transport.alive && transport.kind === "websocket" ? transport
                                                                                   : new HttpTransport(this);
      try {
        await closing.call("conn_close", { conn_id: connId }, this.callTimeout);
      } catch {
        // gone already, or the server is unreachable: it expires there by itself
      }
    }
    if (transport) transport.close();
    this._transport = null;
    this.connId = null;
    this.forget();
    this.#setState("logged_out", {});
    await this._loop;
  }

  /**
   * Stops all work at once without ending the session on the server and keeps what is stored, as a page that
   * unloads does: a new instance with the same storage can resume() it.
   */
  detach() {
    this.#stop({ kind: "detached" });
    if (this._transport) this._transport.close();
    this._transport = null;
    this.#setState("detached", {});
  }

  #start() {
    let settle;
    const first = new Promise((resolve, reject) => { settle = { resolve, reject }; });
    this._wanted = true;
    this._hadSession = false;
    // A loop that is still winding down (after detach(), say) sees that it is no longer the current one.
    const run = ++this._runs;
    const loop = this.#run(settle, run).finally(() => { if (this._loop === loop) this._loop = null; });
    this._loop = loop;
    return first;
  }

  #stop(loss) {
    this._wanted = false;
    this._credentials = null;
    if (this._session) this._session.lose(loss);
    if (this._wake) this._wake();
    this.#stopKeepAlive();
  }

  // ---- The reconnect loop ------------------------------------------------------------------------------------------

  // The only place that makes attempts: one at a time, each after the previous one has ended and the delay passed.
  async #run(first, run) {
    const current = () => this._wanted && this._runs === run;
    let attempt = 0;
    while (current()) {
      let error;
      let loss = null;
      try {
        const session = await this.#establish();
        if (!current()) break;
        attempt = 0;
        this.#setState("connected", {});
        if (this._hadSession) this.emit("reconnected", { newLogin: session.newLogin });
        this._hadSession = true;
        if (first) first.resolve();
        first = null;
        loss = await session.lost;
        if (!current()) break;
        error = loss.error || this.error("connection_lost");
      } catch (caught) {
        if (!current()) break;
        error = caught instanceof MurmurelError ? caught : this.error("protocol", { cause: caught });
        if (isVanished(error)) loss = { kind: "vanished" };
      }
      this.#afterLoss(loss);
      // The user is out of the chat or the connection is gone, and the password was not given to this instance
      // (a resumed page): the page must ask for it.
      if (!this._credentials && loss && (loss.kind === "vanished" || loss.kind === "user_left"))
        error = this.error("credentials_needed", { data: error.reason });
      if (this.#isFinal(error, first !== null) || (first && !this._retryFirst)) {
        this.#end(error);
        if (first) first.reject(error);
        first = null;
        break;
      }
      const delay = this.#delay(attempt++);
      this.#setState("reconnecting", { delay, attempt, error });
      await this.#pause(delay);
    }
    if (first) first.reject(this.error("logged_out"));
  }

  #afterLoss(loss) {
    this.#stopKeepAlive();
    if (loss && loss.kind === "vanished") {
      // The socket, if any, is fine: a new connection is opened on it.
      this.connId = null;
      this.seq = 0;
      this.#save();
    } else if (!loss || loss.kind !== "user_left") {
      this.#dropTransport();
    }
  }

  #dropTransport() {
    this.#stopKeepAlive();
    if (this._transport) {
      this._transport.close();
      // Without resume a connection lives as long as its WebSocket.
      if (this._transport.kind === "websocket" && !this.resumable) this.connId = null;
    }
    this._transport = null;
  }

  #isFinal(error, firstLogin) {
    if (error.code === "credentials_needed" || error.code === "forbidden" || error.code === -1001) return true;
    if (error.authState >= AUTH_REFUSED_BASE) return firstLogin || !RETRIED_REFUSALS.has(error.authState);
    return false;
  }

  #end(error) {
    this._wanted = false;
    // A polling connection outlives its requests, a resumable one its socket: it is closed rather than left to
    // expire.
    if (this.connId && (this._kind === "poll" || this.resumable))
      new HttpTransport(this).call("conn_close", { conn_id: this.connId }, this.callTimeout).catch(() => {});
    this.#dropTransport();
    this.connId = null;
    this._credentials = null;
    this.forget();
    this.#setState("logged_out", { error });
  }

  #delay(attempt) {
    const { initial, max, factor, jitter } = this.backoff;
    const full = Math.min(max, initial * Math.pow(factor, attempt));
    return Math.round(full * (1 - jitter * this.random()));
  }

  #pause(ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(done, ms);
      function done() { clearTimeout(timer); resolve(); }
      this._wake = done;
    }).finally(() => { this._wake = null; });
  }

  #setState(state, details) {
    this.state = state;
    this.emit("state", { state, ...details });
  }

  // One attempt: the transport, the connection, the user in the chat, the channels.
  async #establish() {
    const session = new Session();
    this._session = session;
    if (this.state !== "reconnecting") this.#setState("connecting", {});
    let transport = this._transport;
    if (!transport || !transport.alive) {
      transport = await session.guard(this.#openTransport());
      this._transport = transport;
      transport.onLost = (error) => session.lose({ kind: "transport", error });
      if (transport.kind === "websocket") {
        // Without resume a new socket is a new connection.
        if (!this.resumable) this.connId = null;
        transport.onAction = (action) => this.#takeAction(action);
      }
      this.emit("transport", transport.kind);
    } else {
      transport.onLost = (error) => session.lose({ kind: "transport", error });
    }
    session.newLogin = false;
    // A connection is taken up only by the kind of transport that opened it: a WebSocket one cannot be polled.
    if (this.connId && this._kind && this._kind !== transport.kind) {
      this.connId = null;
      this.seq = 0;
    }
    this._kind = transport.kind;

    if (this.connId && transport.kind === "websocket") {
      // The kept connection goes on on this socket: first what was kept after the last action handled.
      try {
        await session.guard(this.#catchUp(transport, session));
      } catch (error) {
        // Gone (expired, closed), or numbered anew: a new connection.
        if (!(error instanceof MurmurelError && error.code === -32602)) throw error;
        this.connId = null;
        this.seq = 0;
      }
    }
    if (this.connId && transport.kind === "poll") {
      const exists = await session.guard(this.#send(transport, "check_conn_id", this.connId));
      if (exists !== true) {
        this.connId = null;
        this.seq = 0;
      }
    }
    if (!this.connId) {
      if (!this._credentials) throw this.error("credentials_needed", { data: describeCode("session_vanished", this.language) });
      const opened = await session.guard(this.#send(transport, "conn_init", { app_name: this.appName }));
      if (!opened || typeof opened.conn_id !== "string") throw this.error("protocol");
      this.connId = opened.conn_id;
      this.seq = 0;
      session.newLogin = true;
      // Made resumable before anything happens on it: every action from now on is numbered and kept.
      if (transport.kind === "websocket" && this.resumable) await session.guard(this.#catchUp(transport, session));
      this.#save();
    }
    if (transport.kind === "poll") this.#pump(transport, session);

    let auth = await session.guard(this.#send(transport, "get_auth_state", { conn_id: this.connId }));
    this.authState = auth;
    if (auth === AUTH_WAITING) auth = await session.guard(this.#authOutcome());
    if (auth !== AUTH_IN_CHAT) {
      if (!this._credentials) throw this.error("credentials_needed", { data: describeAuthState(auth, this.language) });
      const { nick, password, register, sex } = this._credentials;
      const outcome = this.#authOutcome();  // the outcome may be pushed before the reply
      try {
        await session.guard(this.#send(transport, register ? "user_reg" : "user_connect",
                                       register ? { conn_id: this.connId, nick, pass: password, sex: String(sex) }
                                                : { conn_id: this.connId, nick, pass: password }));
      } catch (error) {
        if (!(error instanceof MurmurelError && error.code === -1002)) throw error;  // -1002: already logging in
      }
      auth = await session.guard(outcome);
      if (auth !== AUTH_IN_CHAT) throw this.error("refused", { authState: auth });
      session.newLogin = true;
    }

    // The channels: the server's list is the truth; those the user was in before a new login are joined again.
    const own = (await session.guard(this.#send(transport, "get_user_channels", { conn_id: this.connId }))) || [];
    const wanted = [...this.channels].filter((channel) => !own.includes(channel));
    for (const channel of own) this.channels.add(channel);
    for (const channel of wanted)
      await session.guard(this.#send(transport, "channel_connect", { conn_id: this.connId, channel }));
    this.#save();
    if (transport.kind === "websocket") this.#startKeepAlive(transport, session);
    session.established = true;
    return session;
  }

  async #openTransport() {
    const onlyPoll = this._onlyPoll || this._upgradeFailed || !this.WebSocket;
    if (!onlyPoll) {
      const socket = new SocketTransport(this);
      try {
        await socket.open(this.callTimeout);
        return socket;
      } catch (error) {
        if (this.transportChoice === "websocket") throw error;
        // The upgrade failed. When the HTTP API answers, a proxy on the way does not pass WebSockets: poll.
        const http = new HttpTransport(this);
        try {
          await http.call("check_conn_id", "0".repeat(32), this.callTimeout);
        } catch {
          throw error;
        }
        this._upgradeFailed = true;
        return http;
      }
    }
    return new HttpTransport(this);
  }

  // The poll loop of an HTTP session: get_actions with since and wait, one after the other, until the session ends.
  async #pump(transport, session) {
    while (session.alive && transport.alive) {
      const started = Date.now();
      let result;
      try {
        const params = this.resumable ? { conn_id: this.connId, since: String(this.seq), wait: String(this.wait) }
                                      : { conn_id: this.connId };
        result = await transport.call("get_actions", params, this.wait * 1000 + this.pollGrace);
      } catch (error) {
        if (!session.alive || !transport.alive) return;
        if (isVanished(error)) {
          session.lose({ kind: "vanished", error });
          return;
        }
        if (typeof error.code === "number" && /since/.test(error.data || "")) {
          // A number the server never gave out: this connection's numbering started again.
          this.seq = 0;
          this.emit("error", error);
          continue;
        }
        if (typeof error.code !== "number" && Date.now() - started >= HELD_POLL_MS) continue;  // a cut poll
        session.lose({ kind: "transport", error });
        return;
      }
      const actions = Array.isArray(result) ? result : result && result.method ? [result] : [];
      // A session that ended (a page that unloads, a user taken out of the chat) handles no more of the reply;
      // what is left comes again with since.
      for (const action of actions) {
        if (!session.alive) break;
        this.#takeAction(action);
      }
    }
  }

  // A resumable WebSocket connection: get_actions with resume from the last action handled, answered page by page
  // until nothing more is kept; from the empty answer on the server pushes every action with its number.
  async #catchUp(transport, session) {
    for (;;) {
      const params = { conn_id: this.connId, since: String(this.seq), resume: "1" };
      const actions = await this.#send(transport, "get_actions", params);
      this._acked = Number(params.since);
      if (!Array.isArray(actions) || actions.length === 0) return;
      for (const action of actions) {
        if (!session.alive) return;
        this.#takeAction(action);
      }
    }
  }

  // Tells the server which pushed actions were handled, so it keeps no more of them (a resume on the socket that
  // takes the pushes only acknowledges).
  #acknowledge(transport) {
    if (!this.resumable || transport.kind !== "websocket" || !this.connId || this.seq <= this._acked) return;
    const since = this.seq;
    this._acked = since;
    this.#send(transport, "get_actions", { conn_id: this.connId, since: String(since), resume: "1" }).then((more) => {
      if (Array.isArray(more)) for (const action of more) this.#takeAction(action);
    }, () => {});
  }

  #startKeepAlive(transport, session) {
    this.#stopKeepAlive();
    if (!this.keepAlive) return;
    this._keepAliveTimer = setInterval(() => {
      if (!session.alive) return;
      this.#acknowledge(transport);
      this.#send(transport, "get_auth_state", { conn_id: this.connId }).then((auth) => {
        if (auth === AUTH_USER_LEFT) session.lose({ kind: "user_left", error: this.error("refused", { authState: auth }) });
      }, () => {});
    }, this.keepAlive);
  }

  #stopKeepAlive() {
    if (this._keepAliveTimer) clearInterval(this._keepAliveTimer);
    this._keepAliveTimer = null;
  }

  // ---- Actions -------------------------------------------------------------------------------------------------------

  #takeAction(action) {
    if (!action || typeof action.method !== "string") return;
    const numbered = typeof action.seq === "number";
    if (numbered && action.seq <= this.seq) return;  // asked for again after a lost reply: handled already
    const { method, result } = action;
    const session = this._session;
    switch (method) {
      case "user_auth_state":
        this.authState = result;
        for (const waiter of [...this._authWaiters]) waiter(result);
        break;
      case "virtual_user_channel_connect":
        if (result && result.channel) this.channels.add(result.channel);
        break;
      case "user_channel_disconnect":
        if (result && result.user === this.nick) this.channels.delete(result.channel);
        break;
      case "actions_dropped":
        this.emit("actions_dropped", result);
        break;
    }
    this.emit(method, result, action);
    this.emit("action", action);
    for (const waiter of [...this._actionWaiters]) waiter(action);
    if (numbered) {
      // Written after the handlers ran, in the same turn: a page that unloads has handled exactly what it stored.
      this.seq = action.seq;
      this.#save();
      const transport = this._transport;
      if (transport && session && session.established && this.seq - this._acked >= ACK_EVERY)
        this.#acknowledge(transport);
    }
    // The user was taken out of the chat (a stop of the plug-in, or by the server): the loop logs in again.
    if (method === "user_auth_state" && result === AUTH_USER_LEFT && session && session.established)
      session.lose({ kind: "user_left", error: this.error("refused", { authState: result }) });
  }

  // The first auth state that settles a login: in the chat, or refused.
  #authOutcome() {
    return this.#waitFor(this._authWaiters,
                         (state, done) => { if (state === AUTH_IN_CHAT || state >= AUTH_REFUSED_BASE) done(state); });
  }

  // Resolves with what test passes to its done() for a value given to the waiters of the set; times out.
  #waitFor(set, test) {
    return new Promise((resolve, reject) => {
      const waiter = (value) => test(value, (answer) => { finish(); resolve(answer); });
      const timer = setTimeout(() => { finish(); reject(this.error("timeout")); }, this.callTimeout);
      const finish = () => { clearTimeout(timer); set.delete(waiter); };
      set.add(waiter);
    });
  }

  #actionMatching(method, test) {
    return this.#waitFor(this._actionWaiters, (action, done) => {
      if (action.method === method && test(action.result)) done(action.result);
    });
  }

  // ---- Calls -----------------------------------------------------------------------------------------------------------

  // A call on a transport; a vanished connection ends the current session.
  async #send(transport, method, params) {
    try {
      return await transport.call(method, params, this.callTimeout);
    } catch (error) {
      if (isVanished(error) && this._session && this._session.established)
        this._session.lose({ kind: "vanished", error });
      throw error;
    }
  }

  /**
   * Any method of the API on the current connection (conn_id is added). Rejects with a MurmurelError: the server's
   * code, or "too_long" / "too_large" before sending, "timeout", "connection_lost" (reconnecting meanwhile).
   * @param {string} method
   * @param {object} [params]
   */
  call(method, params = {}) {
    const transport = this._transport;
    if (!transport || !transport.alive || !this.connId || !this._session || !this._session.alive)
      return Promise.reject(this.error(this._wanted ? "connection_lost" : "not_logged_in"));
    return this.#send(transport, method, { conn_id: this.connId, ...params });
  }

  /** @param {{own?: boolean}} [options]  own: only the user's channels */
  channelList({ own = false } = {}) {
    return this.call("get_chnls_list", { user_chnls: own ? "1" : "0" });
  }

  /** @param {string} channel */
  members(channel) {
    return this.call("get_chnl_users", { chnl_name: channel });
  }

  onlineUsers() {
    return this.call("get_online_users");
  }

  /** @returns {Promise<string[]>} */
  async userChannels() {
    return (await this.call("get_user_channels")) || [];
  }

  /**
   * Joins a channel; resolves with the virtual_user_channel_connect result (greeting, topic, users).
   * @param {string} channel
   * @param {{visible?: boolean, enterType?: number}} [options]
   */
  async join(channel, { visible = true, enterType = 0 } = {}) {
    const joined = this.#actionMatching("virtual_user_channel_connect", (r) => r && r.channel === channel);
    joined.catch(() => {});
    await this.call("channel_connect", { channel, visible: visible ? "1" : "0", enter_type: String(enterType) });
    const result = await joined;
    this.#save();
    return result;
  }

  /** @param {string} channel */
  async leave(channel) {
    const left = this.#actionMatching("user_channel_disconnect", (r) => r && r.channel === channel && r.user === this.nick);
    left.catch(() => {});
    await this.call("channel_disconnect", { channel });
    await left;
    this.channels.delete(channel);
    this.#save();
  }

  /**
   * Says something in a channel the user has joined. Texts the server would refuse unread (more than 40,999
   * characters as JSON counts them) are refused here with "too_long".
   * @param {string} channel
   * @param {string} text
   * @param {{mode?: number}} [options]
   */
  send(channel, text, { mode = 0 } = {}) {
    return this.call("send_public_mess", { channel, message: text, mode: String(mode) });
  }

  /** A picture of a message (its `image` member), as base64 JPEG. @param {string} id */
  image(id) {
    return this.call("get_image", { image_id: id });
  }

  // ---- Helpers the transports use ----------------------------------------------------------------------------------

  /** A request's text, refused here when the server would refuse it unread. */
  checkedBody(method, params, id) {
    const values = typeof params === "string" ? [["params", params]] : Object.entries(params || {});
    for (const [name, value] of values) {
      if (typeof value === "string" && stringRounds(value) > MAX_STRING_ROUNDS)
        throw this.error("too_long", { data: name + ": " + stringRounds(value) + " > " + MAX_STRING_ROUNDS });
    }
    const body = requestText(method, params, id);
    if (new TextEncoder().encode(body).length > MAX_BODY_BYTES) throw this.error("too_large");
    return body;
  }

  /** @param {string} code @param {object} [details] */
  error(code, details = {}) {
    return new MurmurelError(code, { language: this.language, ...details });
  }

  serverError(error) {
    const code = typeof error.code === "number" ? error.code : "protocol";
    const vanished = error.data === VANISHED_CONNECTION_DATA;
    const failure = new MurmurelError(code, { language: this.language, data: error.data });
    if (vanished) failure.reason = describeCode("session_vanished", this.language);
    return failure;
  }

  // ---- The stored session ------------------------------------------------------------------------------------------

  #save() {
    if (!this.connId || !this._kind) return;
    try {
      this.storage.setItem(this.storageKey, JSON.stringify({
        connId: this.connId, seq: this.seq, nick: this.nick, transport: this._kind,
        channels: [...this.channels], appState: this.appState,
      }));
    } catch {
      // storage full or blocked: the session goes on, a reload will log in anew
    }
  }

  /** Stores appState now (it is also stored with every numbered action handled). */
  saveAppState(value) {
    this.appState = value;
    this.#save();
  }

  #read() {
    try {
      return JSON.parse(this.storage.getItem(this.storageKey) || "null");
    } catch {
      return null;
    }
  }

  /** Removes the stored session (a page that closes its session itself, with a beacon, say). */
  forget() {
    try {
      this.storage.removeItem(this.storageKey);
    } catch {
      // nothing kept
    }
  }
}

// ---- One session for all tabs ------------------------------------------------------------------------------------

/**
 * The client for a tab whose session is shared with the browser's other tabs of the same origin and options: the
 * session runs in a SharedWorker (murmurel-shared.js beside this module) with one transport and one poll loop, so
 * six polling tabs hold one waiting request, not six of the browser's six connections per host. The same interface
 * as MurmurelClient for what a page uses: the same events in every tab, the same calls (sent through the worker).
 *
 * What a tab's log-in and log-out mean: the first tab that logs in makes the session; a tab opened later finds it
 * with resume() and is attached to it; a login as the user of the running session attaches as well, one as another
 * user is refused ("shared_session"). A log-out in any tab ends the session for all. The record of the session is
 * written into every tab's sessionStorage (with that tab's own appState); when the last tab closes the browser ends
 * the worker and the session is left to the server's rules (it expires about a minute later), and a reloaded last
 * tab resumes it from its record in a new worker, as a page of its own would. Functions among the options (fetch,
 * WebSocket, storage, random) are not passed to the worker.
 */
export class SharedClient extends Emitter {
  shared = true;
  state = "idle";
  connId = null;
  nick = null;
  seq = 0;
  authState = null;
  /** @type {Set<string>} */
  channels = new Set();
  appState = null;
  #transport = null;
  #port;
  #calls = new Map();
  #nextId = 0;
  #storage;
  #ready;

  /** @param {ClientOptions} [options] */
  constructor(options = {}) {
    super();
    this.url = new URL(options.url || "api/", location.href).href;
    this.storageKey = options.storageKey || "murmurel.session";
    this.resumable = options.resumable ?? true;
    this.language = options.language === "ru" ? "ru" : "en";
    try {
      this.#storage = globalThis.sessionStorage || memoryStorage();
    } catch {
      this.#storage = memoryStorage();
    }
    const passed = { ...options, url: this.url };
    for (const [name, value] of Object.entries(passed)) {
      if (typeof value === "function" || (typeof value === "object" && name !== "backoff")) delete passed[name];
    }
    // Pages with other options get a session of their own.
    const name = "murmurel " + JSON.stringify([this.url, passed.wsUrl || "", passed.transport || "auto", this.storageKey,
                                               this.resumable]);
    const worker = new SharedWorker(new URL("./murmurel-shared.js", import.meta.url), { type: "module", name });
    this.#port = worker.port;
    this.#ready = new Promise((resolve) => {
      this.#port.onmessage = ({ data }) => {
        if (data.snapshot) this.#mirror(data.snapshot);
        if (data.type === "snapshot") resolve();
        else if (data.type === "event") this.emit(data.name, ...this.#eventArgs(data.name, data.args));
        else if (data.type === "stored") this.#store(data.value);
        else if (data.type === "reply") this.#settle(data);
      };
    });
    this.#port.start();
    this.#port.postMessage({ type: "hello", options: passed });
    addEventListener("pagehide", (event) => { if (!event.persisted) this.#port.postMessage({ type: "bye" }); });
  }

  get transport() {
    return this.#transport;
  }

  #mirror(snapshot) {
    this.state = snapshot.state;
    this.connId = snapshot.connId;
    this.nick = snapshot.nick;
    this.seq = snapshot.seq;
    this.authState = snapshot.authState;
    this.channels = new Set(snapshot.channels);
    this.#transport = snapshot.transport;
  }

  // The errors in an event's arguments, which crossed the port as plain data, as MurmurelErrors again.
  #eventArgs(name, args) {
    if (name === "error" && args[0]) return [this.#error(args[0]), ...args.slice(1)];
    if (name === "state" && args[0] && args[0].error) return [{ ...args[0], error: this.#error(args[0].error) }];
    return args;
  }

  #error(data) {
    const error = new MurmurelError(data.code ?? "protocol", { language: this.language, data: data.data,
                                                               authState: data.authState });
    if (data.reason) error.reason = data.reason;
    if (data.code === undefined) error.message = data.message;
    return error;
  }

  // The worker's record with this tab's own appState.
  #store(value) {
    try {
      if (value === null) {
        this.#storage.removeItem(this.storageKey);
        return;
      }
      const record = JSON.parse(value);
      record.appState = this.appState;
      this.#storage.setItem(this.storageKey, JSON.stringify(record));
    } catch {
      // storage full or blocked: a reload of this tab will attach or log in anew
    }
  }

  #settle({ id, value, error }) {
    const waiter = this.#calls.get(id);
    if (!waiter) return;
    this.#calls.delete(id);
    if (error) waiter.reject(this.#error(error));
    else waiter.resolve(value);
  }

  async #ask(method, ...args) {
    await this.#ready;
    const id = ++this.#nextId;
    return new Promise((resolve, reject) => {
      this.#calls.set(id, { resolve, reject });
      this.#port.postMessage({ type: "call", id, method, args });
    });
  }

  /** As MurmurelClient.login; attaches to the running session of the same user. */
  login(credentials) {
    this.appState = null;
    return this.#ask("login", { ...credentials });
  }

  /** Attaches to the running session, or picks up this tab's stored one; restore(appState) as MurmurelClient's. */
  async resume({ restore } = {}) {
    let kept = null;
    try {
      kept = this.#storage.getItem(this.storageKey);
    } catch {
      kept = null;
    }
    let saved = null;
    try {
      saved = JSON.parse(kept || "null");
    } catch {
      saved = null;
    }
    this.appState = saved ? saved.appState ?? null : null;
    if (restore && saved) restore(this.appState);
    try {
      return (await this.#ask("resume", kept)) === true;
    } catch {
      return false;
    }
  }

  /** Ends the session for every tab. */
  logout() {
    return this.#ask("logout");
  }

  call(method, params = {}) {
    return this.#ask("call", method, params);
  }

  channelList(options = {}) {
    return this.#ask("channelList", options);
  }

  members(channel) {
    return this.#ask("members", channel);
  }

  onlineUsers() {
    return this.#ask("onlineUsers");
  }

  async userChannels() {
    return this.#ask("userChannels");
  }

  join(channel, options = {}) {
    return this.#ask("join", channel, options);
  }

  leave(channel) {
    return this.#ask("leave", channel);
  }

  send(channel, text, options = {}) {
    return this.#ask("send", channel, text, options);
  }

  image(id) {
    return this.#ask("image", id);
  }

  /** Stores appState with this tab's record of the session. */
  saveAppState(value) {
    this.appState = value;
    try {
      const kept = this.#storage.getItem(this.storageKey);
      if (kept) this.#store(kept);
    } catch {
      // nothing kept
    }
  }

  /** Removes this tab's record of the session. */
  forget() {
    try {
      this.#storage.removeItem(this.storageKey);
    } catch {
      // nothing kept
    }
  }
}

/**
 * The client a page should make: a SharedClient where the browser has SharedWorker (and `shared` is not false),
 * else a MurmurelClient of the page's own.
 * @param {ClientOptions & {shared?: boolean}} [options]
 */
export function createClient(options = {}) {
  const { shared = true, ...rest } = options;
  if (shared && typeof SharedWorker === "function" && typeof location !== "undefined") return new SharedClient(rest);
  return new MurmurelClient(rest);
}
