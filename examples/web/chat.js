// A small web chat on the Murmurel JSON-RPC API. Plain JavaScript, no build step.
//
// Transports: a WebSocket on the HTTP port when the browser has one (actions pushed; the connection lives as long
// as the socket, like a raw TCP client's), else HTTP long polling with get_actions. Polling resumes: each action
// carries a sequence number, the page keeps the last one it has shown in sessionStorage and asks for what follows
// it ("since"), so a reply lost to a proxy's time-out, an aborted request or a reload is simply asked for again;
// "wait" ends each poll before the proxy's read time-out. The shown lines are stored with that number, in the same
// write: a page that is already unloading still takes the replies that arrive meanwhile, and the reloaded page
// must show those lines too, since it asks only for what follows them. A server without sequence numbers answers plain
// actions, which the page takes as they come (without resume).
//
// Address parameters (all optional): api=<HTTP API address> (default "api/" beside the page), ws=<WebSocket
// address> (default: the API address with ws: or wss:), transport=websocket|poll, resume=0 (poll without
// "since"), wait=<seconds> (default 25).
"use strict";

(function () {
  const query = new URLSearchParams(location.search);
  const API = new URL(query.get("api") || "api/", location.href).href;
  const WS_URL = query.get("ws") || API.replace(/^http/, "ws");
  const WAIT_SECONDS = query.get("wait") || "25";
  const USE_RESUME = query.get("resume") !== "0";
  const TRANSPORT = query.get("transport") || (window.WebSocket ? "websocket" : "poll");
  const STORE_KEY = "murmurel.session";
  const KEPT_LINES = 500;  // the newest shown lines a reload brings back
  const AUTH_IN_CHAT = 9;

  const $ = (id) => document.getElementById(id);
  const view = {
    status(text) { $("status").textContent = text; },
    notice(text) { addLine(null, null, text); },
  };

  // What the page shows and what survives a reload (sessionStorage: this tab only).
  const state = {
    connId: null,
    nick: null,
    seq: 0,          // the last action shown (polling with resume)
    channels: [],    // every channel's name
    joined: [],      // the user's channels
    current: null,   // the channel that messages go to
    members: {},     // channel -> array of names
  };
  const page = {
    transport: TRANSPORT,
    resumeSupported: false,  // the server numbered its actions
    lines: [],
    state,
  };
  window.murmurel = page;

  // One write: the number of the last action taken and the lines it showed go together.
  function save() {
    sessionStorage.setItem(STORE_KEY, JSON.stringify({
      connId: state.connId, nick: state.nick, seq: state.seq, joined: state.joined, current: state.current,
      transport: TRANSPORT, lines: TRANSPORT === "poll" ? page.lines.slice(-KEPT_LINES) : [],
    }));
  }
  function forget() {
    sessionStorage.removeItem(STORE_KEY);
    state.connId = null;
    state.seq = 0;
  }

  class RpcError extends Error {
    constructor(error) { super(error.message + (error.data ? ": " + error.data : "")); this.code = error.code; }
  }

  // ---- HTTP: one POST per request ---------------------------------------------------------------------------
  let nextId = 0;
  async function post(method, params, signal) {
    const id = ++nextId;
    const response = await fetch(API, {
      method: "POST", body: JSON.stringify({ jsonrpc: "2.0", method, params, id }),
      headers: { "Content-Type": "application/json" }, cache: "no-store", signal,
    });
    if (!response.ok) throw new Error("HTTP " + response.status);
    return response.json();
  }

  // ---- The transports ----------------------------------------------------------------------------------------
  // Each has call(method, params) -> result, start() and stop(); actions go to onAction.
  class PollTransport {
    constructor() { this.running = false; this.abort = null; }
    async call(method, params) {
      const reply = await post(method, Object.assign({ conn_id: state.connId }, params));
      if (reply.error) throw new RpcError(reply.error);
      return reply.result;
    }
    async open() {
      const reply = await post("conn_init", { app_name: "murmurel-web" });
      if (reply.error) throw new RpcError(reply.error);
      return reply.result.conn_id;
    }
    start() {
      if (this.running) return;
      this.running = true;
      this.loop();
    }
    stop() {
      this.running = false;
      if (this.abort) this.abort.abort();
    }
    async loop() {
      let failures = 0;
      while (this.running) {
        const params = { conn_id: state.connId };
        if (USE_RESUME) {
          params.since = String(state.seq);
          params.wait = WAIT_SECONDS;
        }
        this.abort = new AbortController();
        let reply;
        try {
          reply = await post("get_actions", params, this.abort.signal);
          failures = 0;
        } catch (e) {
          // A proxy's time-out (504), a network fault or our own abort: the reply is lost, the next poll with
          // the same "since" asks for it again.
          if (!this.running) return;
          failures++;
          view.status(failures > 1 ? "reconnecting…" : "connected (polling)");
          await sleep(Math.min(5000, 250 * failures));
          continue;
        }
        view.status("connected (polling" + (page.resumeSupported ? ", resume" : "") + ")");
        if (reply.error) {
          view.notice("The session has ended: " + new RpcError(reply.error).message);
          this.running = false;
          endSession();
          return;
        }
        if ("id" in reply) {
          for (const action of reply.result) takeAction(action);
        } else {
          takeAction({ method: reply.method, result: reply.result });  // a parked poll answered by one action
        }
        save();
      }
    }
  }

  class SocketTransport {
    constructor() { this.socket = null; this.pending = new Map(); this.id = 0; this.closing = false; }
    connect() {
      return new Promise((resolve, reject) => {
        const socket = new WebSocket(WS_URL);
        this.socket = socket;
        socket.onopen = () => resolve();
        socket.onerror = () => reject(new Error("WebSocket failed"));
        socket.onmessage = (event) => {
          const message = JSON.parse(event.data);
          if ("id" in message && this.pending.has(message.id)) {
            const { ok, fail } = this.pending.get(message.id);
            this.pending.delete(message.id);
            if (message.error) fail(new RpcError(message.error)); else ok(message.result);
          } else if (message.method) {
            takeAction({ method: message.method, result: message.result });
          }
        };
        socket.onclose = () => {
          clearInterval(this.keepAlive);
          for (const { fail } of this.pending.values()) fail(new Error("connection closed"));
          this.pending.clear();
          if (!this.closing) socketLost();
        };
      });
    }
    send(method, params) {
      const id = ++this.id;
      return new Promise((ok, fail) => {
        this.pending.set(id, { ok, fail });
        this.socket.send(JSON.stringify({ jsonrpc: "2.0", method, params, id }));
      });
    }
    call(method, params) { return this.send(method, Object.assign({ conn_id: state.connId }, params)); }
    async open() {
      await this.connect();
      view.status("connected (WebSocket)");
      return (await this.send("conn_init", { app_name: "murmurel-web" })).conn_id;
    }
    // A request now and then keeps an idle socket open through proxies with a read time-out.
    start() { this.keepAlive = setInterval(() => this.call("get_auth_state", {}).catch(() => {}), 30000); }
    stop() {
      this.closing = true;
      clearInterval(this.keepAlive);
      if (this.socket) this.socket.close(1000);
    }
  }

  let transport = null;
  let password = null;  // kept in memory only, to log in again when a WebSocket is lost
  const authWaiters = [];

  function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

  // ---- Actions -----------------------------------------------------------------------------------------------
  function takeAction(action) {
    if (typeof action.seq === "number") {
      page.resumeSupported = true;
      if (action.seq <= state.seq) return;  // asked for again after a lost reply: already shown
    }
    const r = action.result;
    switch (action.method) {
      case "actions_dropped":
        view.notice(r + " messages were missed (the server's queue was full).");
        break;
      case "user_auth_state":
        for (const waiter of authWaiters.splice(0)) waiter(r);
        break;
      case "virtual_user_channel_connect":
        if (!state.joined.includes(r.channel)) state.joined.push(r.channel);
        state.members[r.channel] = r.users.slice();
        state.current = r.channel;
        if (r.topic) view.notice("[" + r.channel + "] topic: " + r.topic);
        render();
        break;
      case "user_channel_connect":
        addMember(r.channel, r.user);
        break;
      case "user_channel_disconnect":
        removeMember(r.channel, r.user);
        break;
      case "user_disconnect":
        for (const channel of Object.keys(state.members)) removeMember(channel, r.user);
        break;
      case "public_mess":
        addLine(r.channel, r.sender, r.message);
        break;
      case "channel_topic_changed":
        view.notice("[" + r.channel + "] " + r.topic_editor + " set the topic: " + r.topic);
        break;
    }
    if (typeof action.seq === "number") state.seq = action.seq;
    if (TRANSPORT !== "poll") save();  // a polling page saves once per reply
  }

  function addMember(channel, user) {
    const list = state.members[channel] || (state.members[channel] = []);
    if (!list.includes(user)) list.push(user);
    render();
  }
  function removeMember(channel, user) {
    const list = state.members[channel];
    if (list && list.includes(user)) list.splice(list.indexOf(user), 1);
    render();
  }

  function addLine(channel, sender, text) {
    const line = { channel, sender, text };
    page.lines.push(line);
    if (window.murmurelOnLine) window.murmurelOnLine(line);
    showLine(line);
  }
  function showLine({ channel, sender, text }) {
    const element = document.createElement("div");
    element.className = sender ? "line" : "notice";
    if (sender) {
      const who = document.createElement("span");
      who.className = "sender";
      who.textContent = "[" + channel + "] " + sender + ": ";
      element.appendChild(who);
    }
    element.appendChild(document.createTextNode(text));
    const lines = $("lines");
    lines.appendChild(element);
    lines.scrollTop = lines.scrollHeight;
  }

  function render() {
    const channels = $("channels");
    channels.textContent = "";
    for (const name of state.channels) {
      const item = document.createElement("li");
      item.textContent = name;
      item.dataset.channel = name;
      if (state.joined.includes(name)) item.classList.add("joined");
      if (name === state.current) item.classList.add("current");
      item.onclick = () => join(name);
      channels.appendChild(item);
    }
    const members = $("members");
    members.textContent = "";
    for (const name of (state.members[state.current] || []).slice().sort()) {
      const item = document.createElement("li");
      item.textContent = name;
      members.appendChild(item);
    }
    $("who").textContent = state.nick ? state.nick + (state.current ? " in " + state.current : "") : "";
  }

  // ---- Session -----------------------------------------------------------------------------------------------
  function waitForAuth() {
    return new Promise((resolve) => {
      const check = (value) => {
        if (value === AUTH_IN_CHAT || value >= 10) resolve(value); else authWaiters.push(check);
      };
      authWaiters.push(check);
    });
  }

  async function logIn(nick, pass) {
    transport = TRANSPORT === "websocket" ? new SocketTransport() : new PollTransport();
    state.connId = await transport.open();
    state.nick = nick;
    state.seq = 0;
    save();
    transport.start();
    const auth = waitForAuth();
    await transport.call("user_connect", { nick, pass });
    const result = await auth;
    if (result !== AUTH_IN_CHAT) {
      transport.stop();
      forget();
      throw new Error(result === 17 ? "wrong password" : "refused (state " + result + ")");
    }
    password = pass;
    await enterRoom();
  }

  async function enterRoom() {
    $("login").hidden = true;
    $("room").hidden = false;
    $("logout").hidden = false;
    state.channels = (await transport.call("get_chnls_list", {})).map((c) => c.name);
    state.joined = (await transport.call("get_user_channels", {})) || [];
    if (!state.joined.includes(state.current)) state.current = state.joined[0] || null;
    for (const channel of state.joined)
      state.members[channel] = await transport.call("get_chnl_users", { chnl_name: channel });
    save();
    render();
  }

  // A reload of a polling page picks its session up again: the connection is still there, and the actions after
  // the last one shown are still kept for it.
  async function resume() {
    const saved = JSON.parse(sessionStorage.getItem(STORE_KEY) || "null");
    if (!saved || !saved.connId || saved.transport !== "poll" || TRANSPORT !== "poll") return false;
    const check = await post("check_conn_id", saved.connId);
    if (check.result !== true) {
      forget();
      return false;
    }
    Object.assign(state, { connId: saved.connId, nick: saved.nick, seq: saved.seq || 0,
                           joined: saved.joined || [], current: saved.current });
    transport = new PollTransport();
    const auth = await transport.call("get_auth_state", {});
    if (auth !== AUTH_IN_CHAT) {
      forget();
      return false;
    }
    // The lines shown up to that number, the ones the page before the reload took while it was unloading too.
    for (const line of Array.isArray(saved.lines) ? saved.lines : []) {
      page.lines.push(line);
      showLine(line);
    }
    transport.start();
    await enterRoom();
    view.notice("Session resumed.");
    return true;
  }

  // A lost WebSocket took its connection with it: log in again and join the same channels.
  async function socketLost() {
    const channels = state.joined.slice();
    const nick = state.nick;
    if (!nick || password === null) return;
    view.status("reconnecting…");
    for (let attempt = 1; ; attempt++) {
      await sleep(Math.min(5000, 500 * attempt));
      try {
        await logIn(nick, password);
        for (const channel of channels) if (!state.joined.includes(channel)) await join(channel);
        view.notice("Reconnected; what was said meanwhile was not received.");
        return;
      } catch (e) {
        view.status("reconnecting… (" + e.message + ")");
      }
    }
  }

  async function join(channel) {
    if (state.joined.includes(channel)) {
      state.current = channel;
      save();
      render();
      return;
    }
    await transport.call("channel_connect", { channel, visible: "1", enter_type: "0" });
  }

  function endSession() {
    password = null;
    forget();
    $("login").hidden = false;
    $("room").hidden = true;
    $("logout").hidden = true;
    view.status("not connected");
  }

  // ---- Leaving the page ----------------------------------------------------------------------------------------
  // Closing the tab or leaving the site ends the session at once (instead of leaving a ghost user for the idle
  // sweep); a reload must not, as the reloaded page resumes it. A page cannot tell a reload from a close in
  // "pagehide", so it marks the reloads it knows of (its own reloadPage, F5, Ctrl+R); a page kept in the
  // back-forward cache (persisted) is not left either. A WebSocket session ends with its socket anyway.
  let reloading = false;
  page.reloadPage = () => { reloading = true; location.reload(); };
  addEventListener("keydown", (e) => {
    if (e.key === "F5" || ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "r")) reloading = true;
  });
  addEventListener("pagehide", (event) => {
    if (event.persisted || reloading || !state.connId || TRANSPORT !== "poll") return;
    const body = JSON.stringify({ jsonrpc: "2.0", method: "conn_close", params: { conn_id: state.connId }, id: 0 });
    navigator.sendBeacon(API, new Blob([body], { type: "text/plain" }));
    forget();
  });

  // ---- Controls ------------------------------------------------------------------------------------------------
  $("login-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    $("login-error").textContent = "";
    try {
      await logIn($("nick").value.trim(), $("password").value);
    } catch (error) {
      $("login-error").textContent = "Login failed: " + error.message;
    }
  });
  $("send-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const text = $("message").value;
    if (!text || !state.current) return;
    $("message").value = "";
    try {
      await transport.call("send_public_mess", { channel: state.current, message: text });
    } catch (error) {
      view.notice("Not sent: " + error.message);
    }
  });
  $("logout").addEventListener("click", async () => {
    const ending = transport;
    try { await ending.call("conn_close", {}); } catch (e) { /* gone already */ }
    ending.stop();
    endSession();
  });

  page.ready = resume().catch(() => false).then((resumed) => {
    if (!resumed) view.status("not connected");
    return resumed;
  });
})();
