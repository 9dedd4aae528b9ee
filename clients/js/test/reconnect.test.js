// Reconnection against the devhost: the plug-in is stopped (its users leave the chat, state 6; its listeners stop
// serving, so requests and new sockets go unanswered) and started again. Over each transport the client logs in again by itself and rejoins its channel, with
// never more than one attempt on the network at a time and every announced back-off pause kept.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Control, NetworkRecorder, NO_WEBSOCKET, newClient, scaled, waitUntil, stateLog } from "./helpers.js";

const control = new Control();
after(() => control.close());

const BACKOFF = { initial: 200, max: 1600, factor: 2, jitter: 0.5 };

// The network attempts: each WebSocket made, each conn_init or check_conn_id request.
function attempts(recorder) {
  return [...recorder.sockets.map((s) => s.start),
          ...recorder.requests.filter((r) => r.method === "conn_init" || r.method === "check_conn_id").map((r) => r.start)];
}

for (const [transport, nick] of [["websocket", "dave"], ["poll", "frank"]]) {
  test(transport + ": after a stop and a start of the plug-in the client is back in the chat and its channel, " +
       "one attempt at a time, spaced by back-off",
       { timeout: scaled(120000), skip: transport === "websocket" && NO_WEBSOCKET }, async () => {
    const recorder = new NetworkRecorder();
    const c = newClient({
      transport, WebSocket: recorder.WebSocket, fetch: recorder.fetch, wait: 1, pollGrace: scaled(2000),
      callTimeout: scaled(3000), keepAlive: 1000, backoff: BACKOFF,
    });
    const states = stateLog(c);
    const reconnected = [];
    c.on("reconnected", (event) => reconnected.push(event));
    const lines = [];
    c.on("public_mess", (r) => lines.push(r.message));
    await c.login({ nick, password: "pw" });
    await c.join("main");

    const stopped = Date.now();
    await control.ok("plugin_stop");
    await waitUntil(() => states.filter((s) => s.at >= stopped && s.state === "reconnecting").length >= 5,
                    "five attempts while the plug-in is stopped", 60000);
    await control.ok("plugin_start");
    await waitUntil(() => c.state === "connected", "the client to be back", 60000);
    assert.deepEqual(await c.userChannels(), ["main"]);
    assert.ok((await c.members("main")).includes(nick));
    assert.ok((await control.online()).includes(nick));
    assert.deepEqual(reconnected, [{ newLogin: true }]);
    assert.equal(c.transport, transport);
    await control.ok("say", { name: "bob", channel: "main", text: "welcome back " + nick });
    await waitUntil(() => lines.includes("welcome back " + nick), "a line after the restart");

    const pauses = states.filter((s) => s.at >= stopped && s.state === "reconnecting");
    assert.deepEqual(pauses.map((p) => p.attempt), pauses.map((_, i) => i + 1), "attempts counted from 1");
    for (const pause of pauses) {
      const full = Math.min(BACKOFF.max, BACKOFF.initial * Math.pow(BACKOFF.factor, pause.attempt - 1));
      assert.ok(pause.delay >= full * (1 - BACKOFF.jitter) && pause.delay <= full, "delay " + pause.delay);
      const early = attempts(recorder).filter((at) => at > pause.at && at < pause.at + pause.delay - 1);
      assert.deepEqual(early, [], "an attempt inside the pause after attempt " + pause.attempt);
    }
    assert.ok(pauses.some((p) => p.delay > BACKOFF.max / 2), "the delays grew to the cap");
    // Every pause but the first (the user left the chat; the socket or the HTTP connection was still there) was
    // followed by its attempt on the network, and nothing more.
    const during = attempts(recorder).filter((at) => at > stopped);
    assert.ok(during.length >= pauses.length - 1 && during.length <= pauses.length + 1,
              during.length + " attempts for " + pauses.length + " pauses");
    assert.ok(recorder.maxSocketsAtOnce <= 1, "sockets at once: " + recorder.maxSocketsAtOnce);
    assert.equal(recorder.maxOpeningsAtOnce <= 1, true, "openings at once: " + recorder.maxOpeningsAtOnce);
    await c.logout();
    await waitUntil(async () => !(await control.online()).includes(nick), nick + " to leave");
  });
}
