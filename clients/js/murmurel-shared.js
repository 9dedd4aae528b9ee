// The SharedWorker behind SharedClient (murmurel.js): one MurmurelClient, so one transport and one poll loop, for
// all the tabs of a browser that open the same page origin with the same options; each tab talks to it over a
// MessagePort. A module worker script: new SharedWorker(url, {type: "module"}).
//
// Messages from a tab: {type: "hello", options} (the first tab's options make the client), {type: "call", id,
// method, args} (one of CALLS below), {type: "bye"} (the tab unloads). To a tab: {type: "event", name, args,
// snapshot} for every event the client emits, {type: "reply", id, value | error, snapshot}, {type: "stored",
// value} when the session record changes (each tab keeps it in its own sessionStorage: a worker has none, and a
// reloaded last tab starts a new worker that resumes from it).

import { MurmurelClient, MurmurelError } from "./murmurel.js";

// What a tab may ask of the shared client.
const CALLS = new Set(["login", "logout", "resume", "call", "channelList", "members", "onlineUsers", "userChannels",
                       "join", "leave", "send", "image"]);
// Options a tab may pass (plain values only: functions do not cross a MessagePort).
const OPTIONS = ["url", "wsUrl", "transport", "storageKey", "appName", "wait", "callTimeout", "pollGrace",
                 "keepAlive", "resumable", "backoff", "language"];

const ports = new Set();
let client = null;
let record = null;  // the stored session, as the client wrote it last

function broadcast(message) {
  for (const port of ports) port.postMessage(message);
}

/** What a tab mirrors of the client. */
function snapshot() {
  return {
    state: client.state, connId: client.connId, nick: client.nick, seq: client.seq, authState: client.authState,
    channels: [...client.channels], transport: client.transport, url: client.url, resumable: client.resumable,
    storageKey: client.storageKey,
  };
}

// An error as plain data: a MurmurelError's own members are lost by structured cloning.
export function errorData(error) {
  if (!error || typeof error !== "object") return { message: String(error) };
  return { code: error.code, data: error.data, authState: error.authState, reason: error.reason,
           message: error.message, name: error.name };
}

function plain(value) {
  if (value instanceof MurmurelError || value instanceof Error) return errorData(value);
  if (Array.isArray(value)) return value.map(plain);
  if (value && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype) {
    const copy = {};
    for (const [key, member] of Object.entries(value)) copy[key] = plain(member);
    return copy;
  }
  return value;
}

class WorkerClient extends MurmurelClient {
  emit(name, ...args) {
    super.emit(name, ...args);
    broadcast({ type: "event", name, args: args.map(plain), snapshot: snapshot() });
  }
}

function makeClient(options) {
  const chosen = {};
  for (const name of OPTIONS) if (options && options[name] !== undefined) chosen[name] = options[name];
  chosen.storage = {
    getItem: () => record,
    setItem: (key, value) => {
      record = String(value);
      broadcast({ type: "stored", value: record });
    },
    removeItem: () => {
      record = null;
      broadcast({ type: "stored", value: null });
    },
  };
  return new WorkerClient(chosen);
}

// A tab's call. A later tab's login attaches it to the session that runs (same nick), or is refused (another
// user: one browser, one session); its resume attaches it, or picks the session up from the record the tab kept.
async function run(method, args) {
  if (method === "login" && client._wanted) {
    if (args[0] && args[0].nick === client.nick) return undefined;
    throw client.error("shared_session", { data: client.nick });
  }
  if (method === "resume") {
    if (client._wanted) return attached();
    if (typeof args[0] === "string") record = args[0];
    return client.resume({});
  }
  return client[method](...args);
}

// A tab that attaches while the session is being established is answered once it is (or has ended).
function attached() {
  if (client.state === "connected") return Promise.resolve(true);
  return new Promise((resolve) => {
    const off = client.on("state", ({ state }) => {
      if (state !== "connected" && state !== "logged_out") return;
      off();
      resolve(state === "connected");
    });
  });
}

self.onconnect = (event) => {
  const port = event.ports[0];
  ports.add(port);
  port.onmessage = async ({ data }) => {
    if (!data || typeof data !== "object") return;
    if (data.type === "hello") {
      if (!client) client = makeClient(data.options);
      port.postMessage({ type: "snapshot", snapshot: snapshot(), stored: record });
    } else if (data.type === "bye") {
      ports.delete(port);
    } else if (data.type === "call" && client) {
      let reply;
      try {
        if (!CALLS.has(data.method)) throw new TypeError("murmurel: no shared call " + data.method);
        const value = await run(data.method, Array.isArray(data.args) ? data.args : []);
        reply = { type: "reply", id: data.id, value: plain(value) };
      } catch (error) {
        reply = { type: "reply", id: data.id, error: errorData(error) };
      }
      reply.snapshot = snapshot();
      port.postMessage(reply);
    }
  };
  port.start();
};
