// The module against the devhost and the plug-in, over each transport: logging in, joining, sending, the live
// actions of another user of the module and of a chat server user, in order; refusals with their reasons; the
// string limit agreed with the server's reader.
import { test, describe, after } from "node:test";
import assert from "node:assert/strict";
import { MurmurelError, MAX_STRING_ROUNDS } from "../murmurel.js";
import { API, Control, NetworkRecorder, NO_WEBSOCKET, newClient, scaled, sleep, waitUntil } from "./helpers.js";

const control = new Control();
after(() => control.close());

function client(transport, options = {}) {
  return newClient({ transport, wait: 2, callTimeout: scaled(10000), ...options });
}

// Everything a client hears, by action name.
function heard(c) {
  const log = [];
  c.on("action", (action) => log.push(action));
  return (method, test = () => true) => log.filter((a) => a.method === method && test(a.result)).map((a) => a.result);
}

for (const transport of ["websocket", "poll"]) {
  describe("over " + transport, { skip: transport === "websocket" && NO_WEBSOCKET }, () => {
    test("log in, join, send, hear another user and the chat server's user in order, log out",
         { timeout: scaled(60000) }, async () => {
      const alice = client(transport);
      const carol = client(transport);
      const aliceHeard = heard(alice);
      await alice.login({ nick: "alice", password: "pw" });
      assert.equal(alice.transport, transport);
      assert.equal(alice.state, "connected");
      assert.ok((await control.online()).includes("alice"));

      const channels = (await alice.channelList()).map((c) => c.name);
      assert.deepEqual(channels.filter((n) => n === "main" || n === "side").sort(), ["main", "side"]);
      const joined = await alice.join("main");
      assert.equal(joined.topic, "welcome");
      assert.ok(joined.users.includes("bob"));
      assert.deepEqual([...alice.channels], ["main"]);
      await assert.rejects(alice.send("side", "not joined"),
                           (e) => e instanceof MurmurelError && e.code === -1007 && /not joined/.test(e.reason));

      await carol.login({ nick: "carol", password: "pw" });
      await carol.join("main");
      await waitUntil(() => aliceHeard("user_channel_connect", (r) => r.user === "carol").length, "alice to see carol join");
      assert.deepEqual((await alice.members("main")).sort(), ["alice", "bob", "carol"]);

      const said = [];
      for (let i = 0; i < 5; i++) {
        said.push("carol: carol " + i);
        await carol.send("main", "carol " + i);
        said.push("bob: bob " + i);
        await control.ok("say", { name: "bob", channel: "main", text: "bob " + i });
      }
      const lines = () => aliceHeard("public_mess", (r) => r.channel === "main").map((r) => r.sender + ": " + r.message);
      await waitUntil(() => lines().length >= said.length, "alice to hear the ten lines");
      assert.deepEqual(lines(), said);

      await carol.logout();
      assert.equal(carol.state, "logged_out");
      await waitUntil(async () => !(await control.online()).includes("carol"), "carol to leave the chat");
      await waitUntil(() => aliceHeard("user_disconnect", (r) => r.user === "carol").length, "alice to see carol leave");
      await alice.leave("main");
      assert.deepEqual([...alice.channels], []);
      await alice.logout();
      await waitUntil(async () => !(await control.online()).includes("alice"), "alice to leave the chat");
      await assert.rejects(alice.send("main", "after logout"), (e) => e.code === "not_logged_in");
    });

    test("a refused login rejects with the server's reason, in English and Russian, and is not tried again",
         { timeout: scaled(60000) }, async () => {
      const cases = [
        // [what, how the refusal is made, nick, password, auth state, English, Russian]
        ["a wrong password", null, "dave", "wrong", 17, /Wrong password/, /Неверный пароль/],
        ["a ban", 2, "dave", "pw", 12, /banned/, /бан/],
        ["a name in use", 4, "dave", "pw", 14, /taken/, /занято/],
        ["a bad name", 1, "dave", "pw", 11, /not allowed/, /Недопустимое имя/],
      ];
      for (const [what, reason, nick, password, state, english, russian] of cases) {
        for (const language of ["en", "ru"]) {
          if (reason !== null) await control.ok("refuse_next", { name: nick, reason });
          const recorder = new NetworkRecorder();
          const c = client(transport, { language, WebSocket: recorder.WebSocket, fetch: recorder.fetch });
          const states = [];
          c.on("state", (s) => states.push(s.state));
          const error = await c.login({ nick, password }).then(() => null, (e) => e);
          assert.ok(error instanceof MurmurelError, what + ": " + error);
          assert.equal(error.authState, state, what);
          assert.match(error.reason, language === "en" ? english : russian, what + " " + language);
          assert.equal(c.state, "logged_out");
          const attempts = recorder.sockets.length + recorder.requests.filter((r) => r.method === "conn_init").length;
          await sleep(300);
          assert.equal(recorder.sockets.length + recorder.requests.filter((r) => r.method === "conn_init").length,
                       attempts, what + ": tried again");
          assert.deepEqual(states.filter((s) => s === "reconnecting"), [], what);
        }
      }
      assert.ok(!(await control.online()).includes("dave"));
    });
  });
}

test("the string limit is the server's: 40,999 rounds go through, more are refused here as the server would",
     { timeout: scaled(60000), skip: NO_WEBSOCKET }, async () => {
  const c = client("websocket");
  const got = heard(c);
  await c.login({ nick: "erin", password: "pw" });
  await c.join("main");
  // The same texts sent past the module's check (as raw requests over HTTP) show what the server does with them.
  async function serverAnswer(text) {
    const body = JSON.stringify({ jsonrpc: "2.0", method: "send_public_mess", id: 5,
                                  params: { conn_id: c.connId, channel: "main", message: text } });
    return (await (await fetch(API, { method: "POST", body, headers: { "Content-Type": "application/json" } })).json());
  }
  const cases = [
    ["x".repeat(MAX_STRING_ROUNDS), true],
    ["x".repeat(MAX_STRING_ROUNDS + 1), false],
    ["\n".repeat(MAX_STRING_ROUNDS), true],
    ["\u0001".repeat(8199) + "xxxx", true],
    ["\u0001".repeat(8199) + "xxxxx", false],
    ["я".repeat(MAX_STRING_ROUNDS + 1), false],
  ];
  let answeredWithoutId = null;  // the server answers such a request with id 0 (it does today), or with its id
  for (const [text, fits] of cases) {
    const what = JSON.stringify(text.slice(0, 4)) + "… of " + text.length;
    const server = await serverAnswer(text);
    if (fits) {
      assert.equal(server.error, undefined, what);
      await c.send("main", text);
      await waitUntil(() => got("public_mess", (r) => r.message === text).length === 2, what + " to come back twice");
    } else {
      assert.equal(server.error.code, -32700, what);
      answeredWithoutId = server.id === 0;
      await assert.rejects(c.send("main", text), (e) => e.code === "too_long", what);
    }
  }

  // Past the module's check, an over-long request over WebSocket: the call still ends, with the server's error,
  // and an answer without a usable id is reported besides.
  const reported = [];
  c.on("error", (e) => reported.push(e));
  c.checkedBody = (method, params, id) => JSON.stringify({ jsonrpc: "2.0", method, params, id });
  await assert.rejects(c.send("main", "x".repeat(MAX_STRING_ROUNDS + 1)),
                       (e) => e.code === -32700 && /41000/.test(e.data));
  assert.equal(reported.length, answeredWithoutId ? 1 : 0);
  assert.equal(c.state, "connected");
  assert.deepEqual(await c.userChannels(), ["main"]);
  await c.logout();
});
