// The reconnect loop and the request checks against a small fake server in memory (no devhost): the fake's
// sockets fail the way browsers' do (an "error" and then a "close", which is what once started a second loop per
// failure), so these tests show the loop's shape exactly and quickly.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { MurmurelClient, MurmurelError, stringRounds, MAX_STRING_ROUNDS, describeAuthState, describeCode } from "../murmurel.js";
import { scaled, sleep, waitUntil, stateLog } from "./helpers.js";

const URL_ = "http://fake.invalid/";

// A chat server in memory behind a WebSocket constructor and a fetch. While down, every socket fails at once
// (error, then close, then a second close for good measure) and every fetch is refused.
class FakeServer {
  constructor() {
    this.up = true;
    this.sockets = new Set();
    this.log = [];            // {what: "socket" | method, at}
    this.openAttempts = 0;    // sockets opening, or conn_init/check_conn_id requests, at this moment
    this.maxOpenAttempts = 0;
    this.answers = {};        // method -> function(params) giving a reply message (without jsonrpc)
    const server = this;
    this.WebSocket = class {
      constructor(url) {
        this.url = url;
        this.readyState = 0;
        server.log.push({ what: "socket", at: Date.now() });
        server.#opening(+1);
        setTimeout(() => {
          server.#opening(-1);
          if (!server.up) {
            this.readyState = 3;
            this.onerror?.({});
            this.onclose?.({ code: 1006 });
            this.onclose?.({ code: 1006 });
            return;
          }
          this.readyState = 1;
          server.sockets.add(this);
          this.onopen?.({});
        }, 2);
      }
      send(text) {
        const request = JSON.parse(text);
        server.#note(request);
        setTimeout(() => server.#answer(request, (message) => this.onmessage?.({ data: JSON.stringify(message) })), 1);
      }
      close() {
        if (this.readyState === 3) return;
        this.readyState = 3;
        server.sockets.delete(this);
        setTimeout(() => this.onclose?.({ code: 1000 }), 1);
      }
    };
    this.fetch = async (url, init) => {
      const request = JSON.parse(init.body);
      server.#note(request);
      const opening = request.method === "conn_init" || request.method === "check_conn_id";
      if (opening) server.#opening(+1);
      try {
        await sleep(2);
        if (!server.up) throw new TypeError("fetch failed");
        let reply;
        server.#answer(request, (message) => { if ("id" in message) reply = message; });
        return new Response(JSON.stringify(reply), { status: 200 });
      } finally {
        if (opening) server.#opening(-1);
      }
    };
  }

  #opening(step) {
    this.openAttempts += step;
    this.maxOpenAttempts = Math.max(this.maxOpenAttempts, this.openAttempts);
  }

  #note(request) {
    if (request.method !== "get_actions") this.log.push({ what: request.method, at: Date.now() });
  }

  #answer(request, reply) {
    const custom = this.answers[request.method];
    if (custom) return reply({ jsonrpc: "2.0", id: request.id, ...custom(request.params) });
    const result = {
      conn_init: { conn_id: "C".repeat(32) },
      check_conn_id: true,
      get_auth_state: this.inChat ? 9 : 7,
      user_connect: null,
      get_user_channels: null,
      get_actions: [],
    }[request.method];
    reply({ jsonrpc: "2.0", method: request.method, result: result === undefined ? null : result, id: request.id });
    if (request.method === "user_connect") {
      const refusal = this.refuseNext;
      this.refuseNext = null;
      this.inChat = !refusal;
      reply({ jsonrpc: "2.0", method: "user_auth_state", result: refusal || 9 });
    }
  }

  // The server goes away: every socket is closed from its side and nothing can connect.
  down() {
    this.up = false;
    this.inChat = false;
    for (const socket of this.sockets) {
      socket.readyState = 3;
      socket.onerror?.({});
      socket.onclose?.({ code: 1006 });
    }
    this.sockets.clear();
  }

  attemptsSince(at) {
    return this.log.filter((entry) => entry.what === "socket" && entry.at >= at);
  }
}

const BACKOFF = { initial: 20, max: 160, factor: 2, jitter: 0.5 };

function fullDelay(attempt) {
  return Math.min(BACKOFF.max, BACKOFF.initial * Math.pow(BACKOFF.factor, attempt - 1));
}

function client(server, options = {}) {
  return new MurmurelClient({ url: URL_, WebSocket: server.WebSocket, fetch: server.fetch, backoff: BACKOFF,
                              keepAlive: 0, callTimeout: scaled(2000), ...options });
}

// Every pause announced by a "reconnecting" state is kept: no attempt starts inside it.
function assertPausesKept(states, attempts) {
  const pauses = states.filter((s) => s.state === "reconnecting");
  for (const pause of pauses) {
    const early = attempts.filter((a) => a.at > pause.at && a.at < pause.at + pause.delay - 1);
    assert.deepEqual(early, [], "an attempt inside the pause of " + pause.delay + " ms after attempt " + pause.attempt);
  }
  return pauses;
}

test("the reconnect loop: one attempt at a time, delays doubling to the cap with jitter, reset after a success",
     { timeout: scaled(30000) }, async () => {
  const server = new FakeServer();
  const c = client(server, { transport: "websocket" });
  const states = stateLog(c);
  await c.login({ nick: "alice", password: "pw" });
  assert.equal(c.state, "connected");

  for (let outage = 0; outage < 2; outage++) {
    const since = Date.now();
    server.down();
    await waitUntil(() => states.filter((s) => s.at >= since && s.state === "reconnecting").length >= 7,
                    "seven failed attempts");
    server.up = true;
    await waitUntil(() => c.state === "connected", "the session to come back");
    const pauses = assertPausesKept(states.filter((s) => s.at >= since), server.attemptsSince(since));
    // Attempt n waits between half and all of initial * 2^(n-1), capped; the count starts again at every outage.
    for (const pause of pauses) {
      assert.ok(pause.delay >= fullDelay(pause.attempt) * (1 - BACKOFF.jitter) && pause.delay <= fullDelay(pause.attempt),
                "delay " + pause.delay + " for attempt " + pause.attempt);
    }
    assert.deepEqual(pauses.slice(0, 7).map((p) => p.attempt), [1, 2, 3, 4, 5, 6, 7]);
    assert.ok(pauses.some((p) => p.delay > BACKOFF.max / 2), "the cap was reached");
    // Each pause was followed by exactly one socket: the error and the two closes of a failure started nothing more.
    assert.equal(server.attemptsSince(since).length, pauses.length);
  }
  assert.equal(server.maxOpenAttempts, 1, "never more than one attempt in flight");
  assert.ok(new Set(states.map((s) => s.delay).filter(Boolean)).size > 3, "the jitter varies the delays");

  await c.logout();
  const after = server.log.length;
  await sleep(3 * BACKOFF.max);
  assert.equal(server.log.length, after, "nothing is tried after logout");
});

test("a login at once after a refused one, or after detach(), runs alone", { timeout: scaled(20000) }, async () => {
  const server = new FakeServer();
  const c = client(server, { transport: "websocket" });
  server.refuseNext = 17;
  // The second login starts in the turn in which the first one's refusal is handled, before its loop has ended.
  await c.login({ nick: "alice", password: "wrong" }).then(
    () => assert.fail("the refusal was taken"),
    (e) => { assert.equal(e.authState, 17); return c.login({ nick: "alice", password: "pw" }); });
  assert.equal(c.state, "connected");
  c.detach();
  await c.login({ nick: "alice", password: "pw" });
  const states = stateLog(c);
  const since = Date.now();
  server.down();
  await waitUntil(() => states.filter((s) => s.state === "reconnecting").length >= 4, "four failed attempts");
  server.up = true;
  await waitUntil(() => c.state === "connected", "the session to come back");
  assertPausesKept(states, server.attemptsSince(since));
  assert.equal(server.attemptsSince(since).length, states.filter((s) => s.state === "reconnecting").length);
  assert.equal(server.maxOpenAttempts, 1);
  await c.logout();
});

test("a first login fails with its first attempt; with retry it keeps trying until logout, which rejects it",
     { timeout: scaled(20000) }, async () => {
  const server = new FakeServer();
  server.up = false;
  const once = client(server);
  await assert.rejects(once.login({ nick: "alice", password: "pw" }), (e) => e.code === "unreachable");
  assert.equal(once.state, "logged_out");
  // auto: a WebSocket first, then the HTTP API is probed; both fail, once.
  assert.deepEqual(server.log.map((e) => e.what), ["socket", "check_conn_id"]);

  const c = client(server);
  const states = stateLog(c);
  const login = c.login({ nick: "alice", password: "pw", retry: true });
  await waitUntil(() => states.filter((s) => s.state === "reconnecting").length >= 4, "four failed attempts");
  await c.logout();
  await assert.rejects(login, (e) => e instanceof MurmurelError && e.code === "logged_out");
  assert.equal(server.maxOpenAttempts, 1);
  const pauses = assertPausesKept(states, server.log.filter((e) => e.what === "socket"));
  assert.ok(pauses.every((p) => p.error.code === "unreachable"), JSON.stringify(pauses.map((p) => p.error.code)));
});

test("string values are measured as the server's reader counts them, and a longer one is never sent", async (t) => {
  const cases = [
    ["plain", "x".repeat(10), 10],
    ["a quote and a backslash are one escape pair each", "\"\\", 2],
    ["a line feed is one pair", "a\nb", 3],
    ["a control character is \\u0001: five rounds", "\u0001", 5],
    ["Cyrillic is one unit each", "привет", 6],
    ["a character outside the BMP is two units", "😀", 2],
    ["a lone surrogate is escaped: five rounds", "\ud800", 5],
  ];
  for (const [what, text, rounds] of cases) assert.equal(stringRounds(text), rounds, what);

  const server = new FakeServer();
  const c = client(server, { transport: "websocket" });
  await c.login({ nick: "alice", password: "pw" });
  const sent = () => server.log.filter((e) => e.what === "send_public_mess").length;
  for (const text of ["x".repeat(MAX_STRING_ROUNDS + 1), "\u0001".repeat(8200), "\n".repeat(MAX_STRING_ROUNDS + 1)]) {
    await assert.rejects(c.send("main", text), (e) => e.code === "too_long");
  }
  assert.equal(sent(), 0);
  await c.send("main", "\u0001".repeat(8199) + "xxxx");  // 40,999 rounds exactly
  assert.equal(sent(), 1);
  await c.logout();
});

test("an error reply without an id fails the oldest waiting call and is reported", async () => {
  const server = new FakeServer();
  const c = client(server, { transport: "websocket" });
  await c.login({ nick: "alice", password: "pw" });
  const reported = [];
  c.on("error", (e) => reported.push(e));
  server.answers.send_public_mess = () => ({ error: { code: -32700, message: "Parse error", data: "unreadable" }, id: 0 });
  const failed = c.send("main", "hello");
  const later = c.userChannels();
  await assert.rejects(failed, (e) => e.code === -32700 && e.data === "unreadable");
  assert.deepEqual(await later, []);
  assert.equal(reported.length, 1);
  assert.equal(reported[0].code, -32700);
  await c.logout();
});

test("every error code and auth state the API documents has its own text in English and Russian", () => {
  const readme = readFileSync(new URL("../../../README.md", import.meta.url), "utf8");
  const errors = readme.slice(readme.indexOf("### Errors"), readme.indexOf("### Examples"));
  const codes = [...errors.matchAll(/^\| (-\d+) \|/gm)].map((m) => Number(m[1]));
  assert.ok(codes.length >= 15, "the README's error table: " + codes);
  const states = [6, 7, 8, 9, ...Array.from({ length: 9 }, (_, i) => 10 + i)];
  for (const language of ["en", "ru"]) {
    const texts = [...codes.map((c) => describeCode(c, language)), ...states.map((s) => describeAuthState(s, language))];
    const generic = texts.filter((t) => /^(Error|Ошибка|Unknown state|Неизвестное состояние) /.test(t) || /reason \d|причина \d/.test(t));
    assert.deepEqual(generic, [], language);
    assert.equal(new Set(texts).size, texts.length, language + ": two causes share a text");
  }
});
