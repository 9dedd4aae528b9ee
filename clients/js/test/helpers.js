// What the module's tests share: the devhost's control channel, the timing factor, waiting for real states, and
// recorders around fetch and WebSocket that see every attempt the client makes on the network.
import net from "node:net";
import assert from "node:assert/strict";
import { after } from "node:test";
import { MurmurelClient } from "../murmurel.js";

/** The lane's timing factor (tests/e2e/devhost_fixture.py hands it over); every upper time bound grows with it. */
export const FACTOR = Math.max(1, Number(process.env.MURMUREL_TIMING_FACTOR || "1"));
export const scaled = (ms) => ms * FACTOR;
export const API = process.env.MURMUREL_API || "http://127.0.0.1:9752/";
/** Why the WebSocket cases cannot run here (Node before 20.10 has no WebSocket), or false. */
export const NO_WEBSOCKET = typeof globalThis.WebSocket === "function" ? false : "this Node has no WebSocket";
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The devhost's control channel: one JSON line each way. */
export class Control {
  constructor(port = process.env.CONTROL_PORT) {
    assert.ok(port, "CONTROL_PORT is not set: run these tests through tests/e2e/test_js_client.py");
    this.socket = net.createConnection({ host: "127.0.0.1", port: Number(port) });
    this.socket.setEncoding("utf8");
    this.buffer = "";
    this.waiters = [];
    this.socket.on("data", (data) => {
      this.buffer += data;
      let end;
      while ((end = this.buffer.indexOf("\n")) >= 0) {
        const line = this.buffer.slice(0, end);
        this.buffer = this.buffer.slice(end + 1);
        this.waiters.shift()(JSON.parse(line));
      }
    });
  }

  call(op, fields = {}) {
    return new Promise((resolve) => {
      this.waiters.push(resolve);
      this.socket.write(JSON.stringify({ op, ...fields }) + "\n");
    });
  }

  async ok(op, fields = {}) {
    const reply = await this.call(op, fields);
    assert.equal(reply.ok, true, op + " failed: " + JSON.stringify(reply));
    return reply;
  }

  async online() {
    return (await this.ok("state")).state.online;
  }

  close() {
    this.socket.end();
  }
}

/** Waits until fn() answers something true (and answers it); fails after ms (scaled) with what was awaited. */
export async function waitUntil(fn, what, ms = 30000) {
  const deadline = Date.now() + scaled(ms);
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) assert.fail("timed out waiting for " + what);
    await sleep(20);
  }
}

/**
 * Wraps fetch and a WebSocket constructor and records every attempt at the network: each WebSocket from its
 * construction to its close, each HTTP request with its method, start and end. `busy` counts what is open at once.
 */
export class NetworkRecorder {
  constructor(WebSocketClass = globalThis.WebSocket, fetchFn = globalThis.fetch) {
    this.sockets = [];   // {start, end}
    this.requests = [];  // {method, start, end}
    this.maxSocketsAtOnce = 0;
    this.maxOpeningsAtOnce = 0;  // conn_init / check_conn_id requests open at once
    const recorder = this;
    let openSockets = 0;
    let openOpenings = 0;
    this.fetch = async (url, init) => {
      const method = JSON.parse(init.body).method;
      const entry = { method, start: Date.now(), end: null };
      recorder.requests.push(entry);
      const opening = method === "conn_init" || method === "check_conn_id";
      if (opening) recorder.maxOpeningsAtOnce = Math.max(recorder.maxOpeningsAtOnce, ++openOpenings);
      try {
        return await fetchFn(url, init);
      } finally {
        entry.end = Date.now();
        if (opening) openOpenings--;
      }
    };
    if (WebSocketClass) {
      this.WebSocket = class extends WebSocketClass {
        constructor(...args) {
          super(...args);
          const entry = { start: Date.now(), end: null };
          recorder.sockets.push(entry);
          recorder.maxSocketsAtOnce = Math.max(recorder.maxSocketsAtOnce, ++openSockets);
          this.ended = () => {
            if (entry.end === null) {
              entry.end = Date.now();
              openSockets--;
            }
          };
          this.addEventListener("close", this.ended);
        }

        // A socket the client gives up on while it is still opening is over for it, whenever its close event comes.
        close(...args) {
          this.ended();
          return super.close(...args);
        }
      };
    }
  }
}

/** Collects a client's `state` events. */
export function stateLog(client) {
  const log = [];
  client.on("state", (event) => log.push({ ...event, at: Date.now() }));
  return log;
}

// Every client a test makes is detached when the file's tests end, so a failed test leaves no poll or timer that
// keeps Node running.
const made = new Set();
after(() => {
  for (const c of made) c.detach();
});

/** A client on the devhost's API, detached at the end of the file. */
export function newClient(options = {}) {
  const c = new MurmurelClient({ url: API, ...options });
  made.add(c);
  return c;
}
