// A small web chat on the Murmurel JSON-RPC API, built on the client module (murmurel.js, from clients/js). Plain
// JavaScript, no build step: an ES module.
//
// The module does the session's work: WebSocket first and long polling when the upgrade fails, one reconnect loop
// with back-off, a session resumed after a reload of any kind, over polling or WebSocket (the connection id and the
// number of the last action handled in sessionStorage). The page keeps one stream of lines per channel, with times, and stores
// its newest lines with the session in the same write (the module's appState), so a reloaded page shows them and
// asks only for what follows.
//
// Address parameters (all optional): api=<HTTP API address> (default "api/" beside the page), ws=<WebSocket
// address> (default: the API address with ws: or wss:), transport=websocket|poll, resume=0 (no "since" and
// no resume: a reload is a new login), wait=<seconds> (default 25), shared=0 (a connection of the tab's own rather than
// the one that all the browser's tabs of this page share through a SharedWorker: murmurel.js, SharedClient).
import { createClient } from "./murmurel.js";

const query = new URLSearchParams(location.search);
const TRANSPORT = query.get("transport") || "auto";
const KEPT_LINES = 500;  // the newest lines a reload brings back

const $ = (id) => document.getElementById(id);
const client = createClient({
  shared: query.get("shared") !== "0",
  url: new URL(query.get("api") || "api/", location.href).href,
  wsUrl: query.get("ws") || undefined,
  transport: TRANSPORT,
  wait: Number(query.get("wait") || "25"),
  resumable: query.get("resume") !== "0",
  appName: "murmurel-web",
});

// What the page shows; window.murmurel lets tests and the console look at it.
const state = {
  get connId() { return client.connId; },
  get nick() { return client.nick; },
  channels: [],    // every channel's name
  get joined() { return [...client.channels]; },
  current: null,   // the channel shown and written to
  members: {},     // channel -> names
};
const page = {
  get transport() { return client.transport; },
  get resumeSupported() { return client.seq > 0; },  // the server numbers its actions
  lines: [],
  state,
  client,
};
window.murmurel = page;
let stored = [];  // the newest lines, stored with the session
let busy = true;  // resuming or logging in: this page enters the room itself

// ---- Lines: one stream per channel ----------------------------------------------------------------------------------

function addLine(channel, sender, text, image = null) {
  const line = { channel, sender, text, time: Date.now() };
  if (image) line.image = image;
  page.lines.push(line);
  stored.push(line);
  if (stored.length > KEPT_LINES) stored.shift();
  showLine(line);
}

function notice(text, channel = null) {
  addLine(channel, null, text);
}

// A message's picture, asked for once (get_image answers the JPEG in base64) and kept for the page's life. A line
// restored after a reload is shown before the session is back: its picture is asked for once it is.
const pictures = new Map();
const connected = () => new Promise((resolve) => {
  if (client.state === "connected") return resolve();
  const off = client.on("state", (s) => { if (s.state === "connected") { off(); resolve(); } });
});
async function fetchPicture(id) {
  await connected();
  return "data:image/jpeg;base64," + (await client.image(id));
}
function picture(id) {
  if (!pictures.has(id)) {
    const loading = fetchPicture(id);
    loading.catch(() => pictures.delete(id));  // asked again when the line is shown again
    pictures.set(id, loading);
  }
  return pictures.get(id);
}

function showLine({ channel, sender, text, time, image }) {
  const element = document.createElement("div");
  element.className = sender ? "line" : "notice";
  element.dataset.channel = channel || "";
  const stamp = document.createElement("time");
  stamp.textContent = new Date(time || Date.now()).toLocaleTimeString([], {
    hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" }) + " ";
  element.appendChild(stamp);
  if (sender) {
    const who = document.createElement("span");
    who.className = "sender";
    who.textContent = sender + ": ";
    element.appendChild(who);
  }
  element.appendChild(document.createTextNode(text));
  if (image) {
    const img = document.createElement("img");
    img.className = "picture";
    img.alt = "picture";
    element.appendChild(img);
    picture(image).then((src) => { img.src = src; },
                        (error) => { img.replaceWith(" (picture not available: " + error.reason + ")"); });
  }
  element.hidden = Boolean(channel) && channel !== state.current;
  const lines = $("lines");
  lines.appendChild(element);
  if (!element.hidden) lines.scrollTop = lines.scrollHeight;
  if (channel && channel !== state.current) unread.add(channel);
  renderTabs();
}

const unread = new Set();

function showChannel(channel) {
  state.current = channel;
  unread.delete(channel);
  for (const element of $("lines").children)
    element.hidden = Boolean(element.dataset.channel) && element.dataset.channel !== channel;
  $("lines").scrollTop = $("lines").scrollHeight;
  client.saveAppState(appState());
  render();
}

// ---- Status --------------------------------------------------------------------------------------------------------

let countdown = null;
function status(text) {
  $("status").textContent = text;
}
client.on("state", (event) => {
  clearInterval(countdown);
  if (event.state === "connecting") status("connecting…");
  else if (event.state === "connected") status("connected (" + (client.transport === "websocket" ? "WebSocket" : "polling") + ")");
  else if (event.state === "reconnecting") {
    const due = Date.now() + event.delay;
    const unreachable = event.error && (event.error.code === "unreachable" || event.error.code === "timeout");
    const tick = () => {
      const seconds = Math.max(0, Math.ceil((due - Date.now()) / 1000));
      status((unreachable ? "server unreachable; " : "") + "reconnecting in " + seconds + " s");
    };
    tick();
    countdown = setInterval(tick, 500);
  } else if (event.state === "logged_out") {
    status("logged out");
    if (event.error) {
      clearRoom();
      showLogin("The session has ended: " + event.error.reason);
    } else if (client.shared) {
      clearRoom();  // another tab logged out of the shared session
      showLogin();
    }
  }
  // Another tab logged in to the shared session: this one goes in with it.
  if (event.state === "connected" && client.shared && !busy && $("room").hidden) enterRoom().catch(() => {});
});
client.on("reconnected", ({ newLogin }) => {
  if (newLogin) notice("Reconnected; what was said meanwhile was not received.");
});
client.on("actions_dropped", (count) => notice(count + " messages were missed (the server's queue was full)."));

// ---- Actions -------------------------------------------------------------------------------------------------------

function appState() {
  return { lines: stored, current: state.current };
}

client.on("action", () => { client.appState = appState(); });
client.on("virtual_user_channel_connect", (r) => {
  state.members[r.channel] = r.users.slice();
  if (r.greeting) notice(r.greeting, r.channel);
  if (r.topic) notice("Topic: " + r.topic, r.channel);
  showChannel(r.channel);
});
client.on("user_channel_connect", (r) => addMember(r.channel, r.user));
client.on("user_channel_disconnect", (r) => {
  if (r.user === client.nick) {
    delete state.members[r.channel];
    if (state.current === r.channel) showChannel([...client.channels][0] || null);
  } else {
    removeMember(r.channel, r.user);
  }
});
client.on("user_disconnect", (r) => {
  for (const channel of Object.keys(state.members)) removeMember(channel, r.user);
});
client.on("public_mess", (r) => addLine(r.channel, r.sender, r.message, r.image || null));
client.on("channel_topic_changed", (r) => notice(r.topic_editor + " set the topic: " + r.topic, r.channel));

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

// ---- Drawing -------------------------------------------------------------------------------------------------------

function renderTabs() {
  const tabs = $("tabs");
  tabs.textContent = "";
  for (const name of client.channels) {
    const tab = document.createElement("button");
    tab.type = "button";
    tab.textContent = name + (unread.has(name) ? " •" : "");
    tab.dataset.channel = name;
    if (name === state.current) tab.classList.add("current");
    tab.onclick = () => showChannel(name);
    tabs.appendChild(tab);
  }
}

function render() {
  const channels = $("channels");
  channels.textContent = "";
  for (const name of state.channels) {
    const item = document.createElement("li");
    item.textContent = name;
    item.dataset.channel = name;
    if (client.channels.has(name)) item.classList.add("joined");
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
  $("who").textContent = client.nick ? client.nick + (state.current ? " in " + state.current : "") : "";
  renderTabs();
}

function showLogin(error = "") {
  $("login").hidden = false;
  $("room").hidden = true;
  $("logout").hidden = true;
  $("login-error").textContent = error;
}

// The room once the user is in the chat: the channel list and the members of the channels it is in.
async function enterRoom() {
  $("login").hidden = true;
  $("room").hidden = false;
  $("logout").hidden = false;
  state.channels = (await client.channelList()).map((c) => c.name);
  for (const channel of client.channels) state.members[channel] = await client.members(channel);
  if (!client.channels.has(state.current)) state.current = [...client.channels][0] || null;
  showChannel(state.current);
}

async function join(channel) {
  if (client.channels.has(channel)) {
    showChannel(channel);
    return;
  }
  try {
    await client.join(channel);
  } catch (error) {
    notice("Could not join " + channel + ": " + error.reason);
  }
}

// ---- Session -------------------------------------------------------------------------------------------------------

// A reloaded page picks its session up again and shows the lines it had shown.
async function resume() {
  const restore = (saved) => {
    stored = saved && Array.isArray(saved.lines) ? saved.lines.slice(-KEPT_LINES) : [];
    state.current = (saved && saved.current) || null;
    for (const line of stored) {
      page.lines.push(line);
      showLine(line);
    }
  };
  if (!(await client.resume({ restore }))) {
    page.lines.length = 0;
    stored = [];
    $("lines").textContent = "";
    return false;
  }
  await enterRoom();
  notice("Session resumed.");
  return true;
}

// Closing the tab or leaving the site does not end the session here: a page cannot tell a reload (from the toolbar
// included) from a close in "pagehide", and the reloaded page resumes the session. The server ends a session that
// nobody picks up within about a minute (a poller silent for its wait plus 30 s, a WebSocket connection that no
// new socket resumes within 60 s), and its user leaves the chat then. Without resume (resume=0) nothing could be
// picked up, so such a page still ends its session on "pagehide".
page.reloadPage = () => location.reload();
addEventListener("pagehide", (event) => {
  if (event.persisted || client.resumable || client.shared || !client.connId) return;
  const body = JSON.stringify({ jsonrpc: "2.0", method: "conn_close", params: { conn_id: client.connId }, id: 0 });
  navigator.sendBeacon(client.url, new Blob([body], { type: "text/plain" }));
  client.forget();
});

// ---- Controls ------------------------------------------------------------------------------------------------------

$("login-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  $("login-error").textContent = "";
  busy = true;
  try {
    await client.login({ nick: $("nick").value.trim(), password: $("password").value });
    stored = [];
    await enterRoom();
  } catch (error) {
    $("login-error").textContent = "Login failed: " + (error.reason || error.message);
  } finally {
    busy = false;
  }
});
$("send-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const text = $("message").value;
  if (!text || !state.current) return;
  $("message").value = "";
  try {
    await client.send(state.current, text);
  } catch (error) {
    notice("Not sent: " + error.reason, state.current);
  }
});
$("logout").addEventListener("click", async () => {
  await client.logout();
  clearRoom();
  showLogin();
});

function clearRoom() {
  stored = [];
  unread.clear();
  $("lines").textContent = "";
  state.members = {};
  state.current = null;
  render();
}

// A page with a session to resume shows nothing but the status until it knows whether it goes on.
try {
  if (client.transport === null && sessionStorage.getItem(client.storageKey)) $("login").hidden = true;
} catch {
  // no storage: nothing to resume
}
page.ready = resume().catch(() => false).then((resumed) => {
  if (!resumed) {
    showLogin($("login-error").textContent);
    status("logged out");
  }
  busy = false;
  return resumed;
});
