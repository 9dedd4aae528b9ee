// A session kept across "reloads" (the instance is dropped without a word, as an unloading page is, and a new one
// resumes from the same storage), over polling and over WebSocket, against the devhost: every line said meanwhile
// is handled once, in order, with no new login. A resumed session that ends on the server is logged in again when the password is known, else the
// page is told. A WebSocket upgrade that fails falls back to polling.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { MurmurelError } from "../murmurel.js";
import { API, Control, NO_WEBSOCKET, newClient, scaled, sleep, waitUntil } from "./helpers.js";

const control = new Control();
after(() => control.close());

function memoryStorage() {
  const items = new Map();
  return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, String(v)), removeItem: (k) => items.delete(k) };
}

function polling(storage, options = {}) {
  return newClient({ transport: "poll", storage, wait: 2, callTimeout: scaled(10000), ...options });
}

function overWebSocket(storage, options = {}) {
  return newClient({ transport: "websocket", storage, callTimeout: scaled(10000), ...options });
}

for (const [name, open, skip] of [["polling", polling, false], ["WebSocket", overWebSocket, NO_WEBSOCKET]]) {
  test("reloads over " + name + " lose nothing and handle nothing twice, a reload in the middle of a reply included",
       { timeout: scaled(120000), skip }, () => reloads(open));
}

async function reloads(open) {
  const storage = memoryStorage();
  const handled = [];  // what the pages handled, kept across reloads as a page keeps its shown lines
  let logins = 0;      // user_auth_state actions after the first login: a new login would bring 8 and 9
  let page = open(storage);
  await page.login({ nick: "erin", password: "pw" });
  await page.join("main");
  const connId = page.connId;

  const said = [];
  let talking = true;
  const talker = (async () => {
    for (let i = 0; talking; i++) {
      said.push("line " + i);
      await control.ok("say", { name: "bob", channel: "main", text: "line " + i });
      await sleep(15);
    }
  })();

  const listen = (p, { unloadAfter = Infinity } = {}) => {
    let count = 0;
    p.on("user_auth_state", () => logins++);
    p.on("public_mess", (r) => {
      if (r.sender !== "bob") return;
      handled.push(r.message);
      // The page unloads between two actions of one reply: the rest must come to the next page.
      if (++count === unloadAfter) p.detach();
    });
  };
  listen(page);
  let midReply = 0;
  try {
    for (let reload = 0; reload < 6; reload++) {
      const before = handled.length;
      await waitUntil(() => handled.length > before + 3, "lines before reload " + reload);
      page.detach();
      // No page polls for a moment, so lines pile up and the next page's first reply brings several.
      await sleep(250);
      page = open(storage);
      const unloadAfter = reload % 2 === 1 ? 2 : Infinity;
      listen(page, { unloadAfter });
      const resumedAt = handled.length;
      const resumed = page.resume();
      if (unloadAfter === Infinity) {
        assert.equal(await resumed, true, "reload " + reload);
        assert.equal(page.connId, connId);
        assert.deepEqual([...page.channels], ["main"]);
      } else {
        // This page may unload before its resume has finished: only what it handled counts.
        await resumed;
        await waitUntil(() => page.state === "detached", "the page to unload mid-reply");
        assert.equal(handled.length - resumedAt, 2);
        midReply++;
        page = open(storage);
        listen(page);
        assert.equal(await page.resume(), true, "reload " + reload + " after the unload mid-reply");
        assert.equal(page.connId, connId);
      }
    }
  } finally {
    talking = false;
    await talker;
  }
  await waitUntil(() => handled.includes(said.at(-1)), "the last line");
  const twice = handled.filter((t, i) => handled.indexOf(t) !== i);
  const lost = said.filter((t) => !handled.includes(t));
  assert.deepEqual({ lost, twice }, { lost: [], twice: [] }, said.length + " lines said");
  assert.deepEqual(handled, said, "in order");
  assert.equal(midReply, 3);
  assert.equal(logins, 0, "no new login");
  await page.logout();
  assert.equal(storage.getItem("murmurel.session"), null);
  assert.equal(await open(storage).resume(), false, "nothing to resume after logout");
  await waitUntil(async () => !(await control.online()).includes("erin"), "erin to leave");
}

test("a resumed session that ends on the server: logged in again with the password, else the page is told",
     { timeout: scaled(120000) }, async () => {
  const cases = [
    // [what ends it, password given to the resumed page, what follows]
    ["conn_close from elsewhere", undefined, "credentials_needed"],
    ["conn_close from elsewhere", "pw", "connected"],
    ["a stop and start of the plug-in", undefined, "credentials_needed"],
    ["a stop and start of the plug-in", "pw", "connected"],
  ];
  for (const [what, password, outcome] of cases) {
    const storage = memoryStorage();
    const first = polling(storage);
    await first.login({ nick: "gina", password: "pw" });
    await first.join("main");
    const oldConn = first.connId;
    first.detach();
    const page = polling(storage, { wait: 1, pollGrace: scaled(2000), callTimeout: scaled(3000),
                                    backoff: { initial: 100, max: 400 } });
    const ended = [];
    page.on("state", (s) => { if (s.state === "logged_out") ended.push(s.error); });
    const reconnected = [];
    page.on("reconnected", (event) => reconnected.push(event));
    assert.equal(await page.resume({ password }), true, what);
    if (what.startsWith("conn_close")) {
      const body = JSON.stringify({ jsonrpc: "2.0", method: "conn_close", params: { conn_id: oldConn }, id: 1 });
      await fetch(API, { method: "POST", body, headers: { "Content-Type": "application/json" } });
    } else {
      await control.ok("plugin_stop");
      await sleep(scaled(500));
      await control.ok("plugin_start");
    }
    if (outcome === "connected") {
      await waitUntil(() => reconnected.length && page.state === "connected", what + ": back in the chat", 60000);
      assert.deepEqual(reconnected, [{ newLogin: true }]);
      assert.equal(page.connId !== oldConn, what.startsWith("conn_close"), what + ": a new connection only if it had gone");
      await waitUntil(async () => (await page.userChannels()).includes("main"), what + ": back in main");
      const heard = [];
      page.on("public_mess", (r) => heard.push(r.message));
      await control.ok("say", { name: "bob", channel: "main", text: "for gina" });
      await waitUntil(() => heard.includes("for gina"), what + ": a line after");
      await page.logout();
    } else {
      await waitUntil(() => ended.length, what + ": the page to be told", 60000);
      assert.ok(ended[0] instanceof MurmurelError);
      assert.equal(ended[0].code, "credentials_needed", what + ": " + ended[0].message);
      assert.equal(page.state, "logged_out");
      assert.equal(storage.getItem("murmurel.session"), null);
      if (!what.startsWith("conn_close")) {
        // The connection was kept through the stop, without a user: closed by the module, not left to expire.
        await waitUntil(async () => {
          const body = JSON.stringify({ jsonrpc: "2.0", method: "check_conn_id", params: oldConn, id: 1 });
          return (await (await fetch(API, { method: "POST", body })).json()).result === false;
        }, what + ": the connection to be closed");
      }
    }
    await waitUntil(async () => !(await control.online()).includes("gina"), what + ": gina to leave");
  }
});

test("when the WebSocket upgrade fails and the HTTP API answers, the client polls", { timeout: scaled(60000) },
     async () => {
  // A server that refuses every upgrade, as a proxy without the upgrade headers ends up doing.
  const refuser = http.createServer((request, response) => response.end());
  refuser.on("upgrade", (request, socket) => socket.end("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"));
  await new Promise((resolve) => refuser.listen(0, "127.0.0.1", resolve));
  after(() => refuser.close());
  const c = newClient({ wsUrl: "ws://127.0.0.1:" + refuser.address().port + "/", wait: 2, callTimeout: scaled(10000) });
  const transports = [];
  c.on("transport", (kind) => transports.push(kind));
  await c.login({ nick: "alice", password: "pw" });
  assert.deepEqual(transports, ["poll"]);
  await c.join("main");
  const heard = [];
  c.on("public_mess", (r) => heard.push(r.message));
  await control.ok("say", { name: "bob", channel: "main", text: "over polling" });
  await waitUntil(() => heard.includes("over polling"), "a line over polling");
  await c.logout();
});
