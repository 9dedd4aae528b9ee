// The web chat example in headless Chromium (Debian's, driven by playwright-core), behind nginx, against the
// devhost. One scenario per run: node browser_chat.cjs <scenario> (the keys of `scenarios` below). Environment:
// PLAYWRIGHT_CORE (the package's folder), CHROMIUM (the browser), PAGE (the page through nginx), OTHER_PAGE and
// FOREIGN_PAGE (the page served from an allowed and from a foreign origin), API (the API through nginx), CUT_PAGE
// (through the nginx server whose read time-out is cut short), CUT_SECONDS, NO_UPGRADE_PAGE (through an nginx
// server that passes no upgrade headers), H2_PAGE (through nginx-https.conf's server), OUTAGE_PAGE (through a
// server whose upstream is RELAY_PORT, a relay the outage scenario runs and cuts), CONTROL_PORT (the devhost's control port), TIMING_FACTOR.
// Prints "SKIP: reason" and exits 0 when a scenario cannot run here; any failure exits 1.
"use strict";
const assert = require("assert");
const net = require("net");
const { chromium } = require(process.env.PLAYWRIGHT_CORE);

const env = process.env;
const FACTOR = Number(env.TIMING_FACTOR || 1);
const TIMEOUT = 30000 * FACTOR;

// The devhost's control channel: one JSON line each way.
class Control {
  constructor(port) {
    this.socket = net.createConnection({ host: "127.0.0.1", port: Number(port) });
    this.buffer = "";
    this.waiters = [];
    this.socket.setEncoding("utf8");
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
      this.socket.write(JSON.stringify(Object.assign({ op }, fields)) + "\n");
    });
  }
  async ok(op, fields = {}) {
    const reply = await this.call(op, fields);
    assert.strictEqual(reply.ok, true, op + " failed: " + JSON.stringify(reply));
    return reply;
  }
  close() { this.socket.end(); }
}

async function logIn(page, url, nick) {
  // What the page reports goes to the test's output, which a failure shows.
  page.on("console", (m) => console.error("[" + nick + "] " + m.text()));
  page.on("pageerror", (e) => console.error("[" + nick + "] page error: " + e.message));
  await page.goto(url);
  await page.fill("#nick", nick);
  await page.fill("#password", "pw");
  await page.click("#login-form button", { noWaitAfter: true });
  await page.waitForFunction(() => !document.getElementById("room").hidden ||
                             document.getElementById("login-error").textContent, null, { timeout: TIMEOUT });
  const error = await page.textContent("#login-error");
  assert.strictEqual(error, "", nick + " could not log in");
}

async function joinMain(page) {
  await page.click('#channels li[data-channel="main"]');
  await page.waitForFunction(() => (window.murmurel.state.members.main || []).includes("bob"), null,
                             { timeout: TIMEOUT });
}

function waitForLine(page, sender, text) {
  return page.waitForFunction(([s, t]) => window.murmurel.lines.some((l) => l.sender === s && l.text === t),
                              [sender, text], { timeout: TIMEOUT });
}

// Each document of the page (a reload makes a new one) tells the output what it asks get_actions for and which
// action numbers and lines each reply brings, so a failure shows where a line went.
async function tracePolls(page) {
  await page.addInitScript(() => {
    const doc = Math.random().toString(36).slice(2, 6);
    const original = window.fetch;
    window.fetch = async function (url, init) {
      const body = init && typeof init.body === "string" ? init.body : "";
      if (!body.includes('"get_actions"')) return original.apply(this, arguments);
      const since = JSON.parse(body).params.since;
      try {
        const response = await original.apply(this, arguments);
        response.clone().text().then((text) => {
          const reply = JSON.parse(text);
          const actions = "id" in reply ? reply.result || [] : [reply];
          const shown = actions.map((a) => (a.seq === undefined ? "" : a.seq + ":") + a.method +
                                           (a.method === "public_mess" ? " " + JSON.stringify(a.result.message) : ""));
          console.log("page " + doc + " since " + since + " got [" + shown.join(", ") + "]");
        }, () => {});
        return response;
      } catch (e) {
        console.log("page " + doc + " since " + since + " failed: " + e.message);
        throw e;
      }
    };
  });
}

// The public lines in a get_actions reply: an ordinary reply's array, or one action pushed as the whole answer.
function linesIn(body) {
  let reply;
  try {
    reply = JSON.parse(body);
  } catch (e) {
    return [];
  }
  const actions = "id" in reply ? (Array.isArray(reply.result) ? reply.result : []) : [reply];
  return actions.filter((a) => a.method === "public_mess").map((a) => a.result.message);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Each document of the page records its WebSocket attempts (made, settled: opened or failed), the most at once,
// and any -1010 ("Too many connections from your IP-address") that a socket or a request brought back.
async function watchAttempts(page) {
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    const watch = (window.attemptWatch = { sockets: [], opening: 0, mostOpening: 0, saw1010: false });
    const look = (text) => { if (String(text).includes('"code":-1010')) watch.saw1010 = true; };
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        const entry = { start: Date.now(), end: null, opened: false };
        watch.sockets.push(entry);
        watch.mostOpening = Math.max(watch.mostOpening, ++watch.opening);
        const settle = () => {
          if (entry.end === null) {
            entry.end = Date.now();
            watch.opening--;
          }
        };
        this.addEventListener("open", () => { entry.opened = true; settle(); });
        this.addEventListener("error", settle);
        this.addEventListener("close", settle);
        this.addEventListener("message", (event) => look(event.data));
      }
    };
    const fetchNative = window.fetch;
    window.fetch = async function (...args) {
      const response = await fetchNative.apply(this, args);
      response.clone().text().then(look, () => {});
      return response;
    };
  });
}

// The page's state events from now on, with their times.
async function recordStates(page) {
  await page.evaluate(() => {
    window.stateLog = [];
    window.murmurel.client.on("state", (s) => window.stateLog.push({ at: Date.now(), state: s.state, delay: s.delay }));
  });
}

// Lines said by bob in main every interval ms until stop() is called; answers the texts said.
function talk(control, prefix, interval) {
  const said = [];
  let talking = true;
  const done = (async () => {
    for (let i = 0; talking; i++) {
      const text = prefix + " " + i;
      said.push(text);
      await control.ok("say", { name: "bob", channel: "main", text });
      await sleep(interval);
    }
  })();
  return { said, stop: async () => { talking = false; await done; } };
}

// Logins the chat server was asked for (command 1001) from the given command count on.
async function loginsSince(control, mark) {
  return (await control.ok("commands")).commands.slice(mark).filter((c) => c.id === 1001);
}

// Logs out and closes the page once the session has ended (closed at once, the page could take its conn_close
// with it and leave the user in the chat).
async function logOut(page) {
  await page.click("#logout");
  await page.waitForSelector("#login:not([hidden])", { timeout: TIMEOUT });
  await page.close();
}

async function send(page, text) {
  await page.fill("#message", text);
  await page.click("#send-form button");
}

const scenarios = {
  // The channel's greeting on joining, and a message's picture (get_image) shown under its line, with its time.
  // With SCREENSHOT set, the page is saved there (README's picture of the page).
  async pictures(browser, control) {
    const page = await browser.newPage({ viewport: { width: 900, height: 520 } });
    await logIn(page, env.PAGE, "tab1");
    await joinMain(page);
    await page.waitForFunction(() => window.murmurel.lines.some((l) => !l.sender && l.text === "Welcome to main!"),
                               null, { timeout: TIMEOUT });
    await control.ok("say", { name: "bob", channel: "main", text: "good morning" });
    await send(page, "morning bob, how is the garden?");
    await waitForLine(page, "tab1", "morning bob, how is the garden?");
    // A small JPEG drawn by the browser itself.
    const jpeg = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 240;
      canvas.height = 150;
      const g = canvas.getContext("2d");
      g.fillStyle = "#8fc9f0";
      g.fillRect(0, 0, 240, 100);
      g.fillStyle = "#5a9e3a";
      g.fillRect(0, 100, 240, 50);
      g.fillStyle = "#f7d14c";
      g.beginPath();
      g.arc(190, 38, 22, 0, 2 * Math.PI);
      g.fill();
      for (const [x, color] of [[40, "#d9453b"], [80, "#e88ac0"], [120, "#f2f2f2"]]) {
        g.fillStyle = "#3b7a2a";
        g.fillRect(x + 3, 92, 3, 22);
        g.fillStyle = color;
        g.beginPath();
        g.arc(x + 4, 88, 9, 0, 2 * Math.PI);
        g.fill();
      }
      return canvas.toDataURL("image/jpeg", 0.9).split(",")[1];
    });
    await control.ok("say", { name: "bob", channel: "main", text: "the tulips are out", image_base64: jpeg });
    await waitForLine(page, "bob", "the tulips are out");
    await page.waitForFunction(() => {
      const img = document.querySelector("#lines .line img.picture");
      return img && img.complete && img.naturalWidth === 240;
    }, null, { timeout: TIMEOUT });
    const shown = await page.$$eval("#lines > div:not([hidden])", (lines) => lines.map((l) => l.textContent));
    const stamped = /^\d\d:\d\d:\d\d /;
    assert.ok(shown.every((l) => stamped.test(l)), JSON.stringify(shown));
    assert.ok(shown.some((l) => l.endsWith("Welcome to main!")), "the greeting: " + JSON.stringify(shown));
    assert.ok(shown.some((l) => l.endsWith("bob: the tulips are out")), JSON.stringify(shown));
    if (env.SCREENSHOT) await page.screenshot({ path: env.SCREENSHOT });
    await logOut(page);
  },

  // Six tabs of one browser polling the site over HTTPS with HTTP/2 (nginx-https.conf): their polls share one
  // connection, so a line reaches every tab at once (median under 1 s), where over HTTP/1.1 six waiting polls hold
  // all six connections a browser opens to a host. A WebSocket page works over the same site (wss:).
  async http2_tabs(browser, control) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const pages = [];
    for (let i = 1; i <= 6; i++) {
      const page = await context.newPage();
      await logIn(page, env.H2_PAGE + "?transport=poll&shared=0", "tab" + i);
      await joinMain(page);
      pages.push(page);
    }
    const protocol = await pages[0].evaluate(() => performance.getEntriesByType("navigation")[0].nextHopProtocol);
    assert.strictEqual(protocol, "h2");
    const delays = [];
    for (let n = 0; n < 10; n++) {
      const text = "h2 line " + n;
      const said = Date.now();
      await control.ok("say", { name: "bob", channel: "main", text });
      for (const page of pages) {
        await waitForLine(page, "bob", text);
        const at = await page.evaluate((t) => window.murmurel.lines.find((l) => l.text === t).time, text);
        delays.push(at - said);
      }
      await sleep(300);
    }
    delays.sort((a, b) => a - b);
    const median = delays[Math.floor(delays.length / 2)];
    console.log(JSON.stringify({ tabs: 6, lines: 10, protocol, medianMs: median, maxMs: delays.at(-1) }));
    assert.ok(median < 1000 * FACTOR, "median delivery " + median + " ms");
    for (const page of pages) await logOut(page);
    const ws = await context.newPage();
    // From the shared worker the WebSocket to this site (a trial certificate, let through by ignoreHTTPSErrors) does
    // not open and the session polls: this page checks wss: on a connection of its own.
    await logIn(ws, env.H2_PAGE + "?shared=0", "tab1");
    assert.strictEqual(await ws.evaluate(() => window.murmurel.transport), "websocket");
    await joinMain(ws);
    await control.ok("say", { name: "bob", channel: "main", text: "over wss" });
    await waitForLine(ws, "bob", "over wss");
    await logOut(ws);
    await context.close();
  },

  // Six tabs of one browser polling over plain HTTP/1.1 (an nginx that passes no upgrade headers), where a browser
  // opens six connections to a host: the tabs share one session through the page's SharedWorker, so one poll waits
  // for all of them. The first tab logs in, the others attach without a login of their own (one whose login form was
  // on screen goes into the room with the first); a line said every
  // 250 ms reaches every tab once (median under 1 s); a log-out in one tab ends the session in all.
  async http1_tabs(browser, control) {
    const context = await browser.newContext();
    const mark = (await control.ok("commands")).commands.length;
    const open = async (i) => {
      const page = await context.newPage();
      page.on("console", (m) => console.error("[tab " + i + "] " + m.text()));
      page.on("pageerror", (e) => console.error("[tab " + i + "] page error: " + e.message));
      await page.goto(env.NO_UPGRADE_PAGE);
      return page;
    };
    const inRoom = (page) => page.waitForFunction(() => !document.getElementById("room").hidden &&
      (window.murmurel.state.members.main || []).includes("bob"), null, { timeout: TIMEOUT });
    // A tab whose login form is on screen when another tab logs in goes into the room with it.
    const early = await open(2);
    assert.strictEqual(await early.evaluate(() => window.murmurel.ready), false, "nothing to attach to yet");
    const pages = [await context.newPage(), early];
    await logIn(pages[0], env.NO_UPGRADE_PAGE, "tab1");
    await joinMain(pages[0]);
    await inRoom(early);
    for (let i = 3; i <= 6; i++) {
      const page = await open(i);
      assert.strictEqual(await page.evaluate(() => window.murmurel.ready), true, "tab " + i + " attached");
      await inRoom(page);
      pages.push(page);
    }
    const seen = await Promise.all(pages.map((page) => page.evaluate(() => ({
      shared: window.murmurel.client.shared === true, transport: window.murmurel.transport,
      connId: window.murmurel.state.connId, nick: window.murmurel.state.nick,
      scheme: location.protocol }))));
    const connId = seen[0].connId;
    assert.deepStrictEqual(seen, pages.map(() => ({ shared: true, transport: "poll", connId, nick: "tab1",
                                                      scheme: "http:" })));  // browsers speak HTTP/2 over TLS only
    const said = [];
    for (let n = 0; n < 24; n++) {
      const text = "http1 line " + n;
      said.push({ text, at: Date.now() });
      await control.ok("say", { name: "bob", channel: "main", text });
      await sleep(250);
    }
    const delays = [];
    for (const [i, page] of pages.entries()) {
      await waitForLine(page, "bob", said.at(-1).text);
      const lines = await page.evaluate(() => window.murmurel.lines.filter((l) => l.sender === "bob"));
      for (const { text, at } of said) {
        const shown = lines.filter((l) => l.text === text);
        assert.strictEqual(shown.length, 1, "tab " + (i + 1) + " shows \"" + text + "\" " + shown.length + " times");
        delays.push(shown[0].time - at);
      }
    }
    delays.sort((a, b) => a - b);
    const median = delays[Math.floor(delays.length / 2)];
    const logins = await loginsSince(control, mark);
    console.log(JSON.stringify({ tabs: 6, lines: said.length, protocol: "http/1.1", logins: logins.length,
                                 medianMs: median, maxMs: delays.at(-1) }));
    assert.strictEqual(logins.length, 1, "one login for the six tabs");
    assert.ok(median < 1000 * FACTOR, "median delivery " + median + " ms");
    await pages[5].click("#logout");
    for (const page of pages) await page.waitForSelector("#login:not([hidden])", { timeout: TIMEOUT });
    await context.close();
  },

  // Ten reloads as from the toolbar (page.reload: no help from the page) over WebSocket and over polling while a
  // user of the chat server says a line every 250 ms: every line is on the page once, and no new login was made.
  async toolbar_reload(browser, control) {
    const figures = {};
    for (const [transport, nick] of [["websocket", "tab1"], ["poll", "tab2"]]) {
      const page = await browser.newPage();
      await logIn(page, env.PAGE + "?shared=0&transport=" + transport, nick);
      await joinMain(page);
      const connId = await page.evaluate(() => window.murmurel.state.connId);
      const mark = (await control.ok("commands")).commands.length;
      const talker = talk(control, transport + " reload", 250);
      const took = [];
      try {
        for (let reload = 0; reload < 10; reload++) {
          await sleep(300 + 97 * reload);  // the reloads fall at different points of the lines and polls
          const started = Date.now();
          await page.reload({ timeout: TIMEOUT });
          assert.strictEqual(await page.evaluate(() => window.murmurel.ready), true, "reload " + reload + " resumed");
          took.push(Date.now() - started);
          assert.strictEqual(await page.evaluate(() => window.murmurel.state.connId), connId, "the same connection");
          assert.strictEqual(await page.evaluate(() => window.murmurel.transport), transport);
        }
      } finally {
        await talker.stop();
      }
      await waitForLine(page, "bob", talker.said.at(-1));
      const texts = await page.evaluate(() => window.murmurel.lines.map((l) => l.text));
      const lost = talker.said.filter((t) => !texts.includes(t));
      const twice = talker.said.filter((t) => texts.indexOf(t) !== texts.lastIndexOf(t));
      const logins = await loginsSince(control, mark);
      assert.deepStrictEqual({ lost, twice, logins }, { lost: [], twice: [], logins: [] },
                             transport + ": " + talker.said.length + " lines said");
      figures[transport] = { reloads: 10, lines: talker.said.length, lost: 0, twice: 0, newLogins: 0,
                             medianReloadMs: took.sort((a, b) => a - b)[5] };
      await logOut(page);
    }
    console.log(JSON.stringify(figures));
  },

  // The server is gone for 20 s and comes back: the site's API goes through a relay to the plug-in, which drops
  // every connection and refuses new ones meanwhile (nginx answers 502), as a killed server would. The page makes
  // one attempt at a time, spaced by its back-off, never meets -1010, and chats again within the back-off's step.
  async outage(browser, control) {
    const sockets = new Set();
    const relay = net.createServer((client) => {
      const server = net.createConnection({ host: "127.0.0.1", port: 9752 });
      for (const [from, to] of [[client, server], [server, client]]) {
        sockets.add(from);
        from.pipe(to);
        from.on("error", () => to.destroy());
        from.on("close", () => { sockets.delete(from); to.destroy(); });
      }
    });
    const listen = () => new Promise((resolve) => relay.listen(Number(env.RELAY_PORT), "127.0.0.1", resolve));
    await listen();
    const page = await browser.newPage();
    await watchAttempts(page);
    await logIn(page, env.OUTAGE_PAGE + "?shared=0", "tab3");
    await joinMain(page);
    await recordStates(page);
    const before = await page.evaluate(() => window.attemptWatch.sockets.length);
    await new Promise((resolve) => {
      relay.close(resolve);
      for (const socket of sockets) socket.destroy();
    });
    const cut = Date.now();
    await sleep(20000);
    await listen();
    const restored = Date.now();
    await page.waitForFunction((at) => window.murmurel.client.state === "connected" &&
                               window.stateLog.some((s) => s.state === "connected" && s.at >= at), restored,
                               { timeout: 60000 * FACTOR });
    const back = Date.now();
    await control.ok("say", { name: "bob", channel: "main", text: "after the outage" });
    await waitForLine(page, "bob", "after the outage");
    await send(page, "tab3 is back");
    await waitForLine(page, "tab3", "tab3 is back");
    const { watch, states } = await page.evaluate(() => ({ watch: window.attemptWatch, states: window.stateLog }));
    const made = watch.sockets.slice(before);
    const pauses = states.filter((s) => s.state === "reconnecting");
    // No socket is made inside a pause (a millisecond of timer slack allowed).
    for (const pause of pauses) {
      const early = made.filter((s) => s.start > pause.at && s.start < pause.at + pause.delay - 1);
      assert.deepStrictEqual(early, [], "a socket inside the pause of " + pause.delay + " ms at " + (pause.at - cut));
    }
    // The step in force when the server came back: the pause running then (the attempt after it succeeds).
    const running = pauses.filter((p) => p.at <= restored).at(-1);
    const step = running ? Math.max(0, running.at + running.delay - restored) : 0;
    const allowed = step + 10000 * FACTOR;  // the rest of the pause, then one attempt: a socket, the resume
    console.log(JSON.stringify({ attempts: made.length, pauses: pauses.map((p) => p.delay),
                                 mostOpeningAtOnce: watch.mostOpening, saw1010: watch.saw1010,
                                 backAfterMs: back - restored, restOfStepMs: step }));
    assert.ok(pauses.length >= 4, "pauses while the server was gone: " + pauses.length);
    assert.ok(watch.mostOpening <= 1, "sockets opening at once: " + watch.mostOpening);
    assert.strictEqual(watch.saw1010, false, "-1010 seen");
    assert.ok(made.length <= pauses.length + 1, made.length + " sockets for " + pauses.length + " pauses");
    assert.ok(back - restored <= allowed, "back after " + (back - restored) + " ms; the pause had " + step + " ms left");
    await logOut(page);
    relay.close();
    for (const socket of sockets) socket.destroy();
  },

  // The operator stops and starts the plug-in: the page, over each transport, logs in again by itself and chats.
  async stop_start(browser, control) {
    for (const [transport, nick] of [["websocket", "tab4"], ["poll", "tab5"]]) {
      const page = await browser.newPage();
      await logIn(page, env.PAGE + "?transport=" + transport + "&wait=2", nick);
      await joinMain(page);
      await recordStates(page);
      await control.ok("plugin_stop");
      await sleep(1000);
      await control.ok("plugin_start");
      await page.waitForFunction(() => window.murmurel.client.state === "connected" &&
                                 window.stateLog.some((s) => s.state === "reconnecting"), null,
                                 { timeout: 60000 * FACTOR });
      await control.ok("say", { name: "bob", channel: "main", text: "after the restart " + nick });
      await waitForLine(page, "bob", "after the restart " + nick);
      await send(page, nick + " after the restart");
      await waitForLine(page, nick, nick + " after the restart");
      assert.ok((await control.ok("state")).state.online.includes(nick), nick + " in the chat again");
      await logOut(page);
    }
  },

  // A browser polling the chat is killed: its user leaves the chat within 90 s (the poll's wait, 25 s, plus the
  // server's grace of 30 s, plus its sweep).
  async killed_poller(browser, control) {
    const server = await require(env.PLAYWRIGHT_CORE).chromium.launchServer({
      executablePath: env.CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
    const doomed = await require(env.PLAYWRIGHT_CORE).chromium.connect(server.wsEndpoint());
    const page = await doomed.newPage();
    await logIn(page, env.PAGE + "?transport=poll", "tab6");
    await joinMain(page);
    server.process().kill("SIGKILL");
    const killed = Date.now();
    for (;;) {
      if (!(await control.ok("state")).state.online.includes("tab6")) break;
      assert.ok(Date.now() - killed < 90000 * FACTOR, "tab6 still in the chat 90 s after the browser was killed");
      await sleep(500);
    }
    console.log(JSON.stringify({ goneAfterMs: Date.now() - killed }));
    await doomed.close().catch(() => {});
  },

  // Behind an nginx that passes no upgrade headers the page's WebSocket cannot open: it polls instead and chats.
  async no_upgrade(browser, control) {
    const page = await browser.newPage();
    await logIn(page, env.NO_UPGRADE_PAGE, "tab1");
    assert.strictEqual(await page.evaluate(() => window.murmurel.transport), "poll");
    assert.strictEqual(await page.textContent("#status"), "connected (polling)");
    await joinMain(page);
    await control.ok("say", { name: "bob", channel: "main", text: "without upgrades" });
    await waitForLine(page, "bob", "without upgrades");
    await send(page, "tab1 polls");
    await waitForLine(page, "tab1", "tab1 polls");
    await logOut(page);
  },

  // With AllowedOrigins empty, a page of a foreign origin tries its WebSocket upgrade, a POST (no-cors), a beacon
  // and a request with Origin null (a sandboxed frame) on a connection opened without Origin (as a program
  // would): none opens or is carried out. The same requests from the site's own page are (the check can fail).
  async foreign(browser, control) {
    const api = env.API;
    const call = async (method, params) => (await (await fetch(api, {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ jsonrpc: "2.0", method, params, id: 1 }) })).json()).result;
    const target = (await call("conn_init", { app_name: "target" })).conn_id;
    const mark = (await control.ok("commands")).commands.length;
    const attack = async (page) => page.evaluate(async ([apiUrl, connId]) => {
      const login = (nick) => JSON.stringify({ jsonrpc: "2.0", method: "user_connect",
                                               params: { conn_id: connId, nick, pass: "pw" }, id: 1 });
      const opened = await new Promise((resolve) => {
        const socket = new WebSocket(apiUrl.replace(/^http/, "ws"));
        socket.onopen = () => { socket.close(); resolve(true); };
        socket.onerror = () => resolve(false);
      });
      await fetch(apiUrl, { method: "POST", mode: "no-cors", body: login("tab1") }).catch(() => {});
      navigator.sendBeacon(apiUrl, new Blob([login("tab2")], { type: "text/plain" }));
      // A sandboxed frame's requests carry Origin: null.
      await new Promise((resolve) => {
        const frame = document.createElement("iframe");
        frame.sandbox = "allow-scripts";
        frame.srcdoc = "<script>fetch(" + JSON.stringify(apiUrl) + ",{method:'POST',mode:'no-cors',body:" +
                       JSON.stringify(login("tab3")) + "}).finally(()=>parent.postMessage('done','*'))<\/script>";
        addEventListener("message", () => resolve(), { once: true });
        document.body.appendChild(frame);
      });
      return opened;
    }, [api, target]);
    const foreign = await browser.newPage();
    await foreign.goto(env.FOREIGN_PAGE);
    const foreignOpened = await attack(foreign);
    await sleep(1000 * FACTOR);  // a beacon goes out on its own time
    const foreignLogins = await loginsSince(control, mark);
    assert.strictEqual(foreignOpened, false, "the foreign page's WebSocket opened");
    assert.deepStrictEqual(foreignLogins, [], "a login from the foreign page was carried out");
    assert.strictEqual(await call("get_auth_state", { conn_id: target }), 7);
    // The site's own page: its upgrade opens and its POST is carried out (the null-origin frame still is not).
    const own = await browser.newPage();
    await own.goto(env.PAGE);
    const ownOpened = await attack(own);
    await sleep(1000 * FACTOR);
    const ownLogins = (await loginsSince(control, mark)).map((c) => c.fields && c.fields.name);
    console.log(JSON.stringify({ foreign: { opened: foreignOpened, logins: foreignLogins.length },
                                 own: { opened: ownOpened, logins: ownLogins } }));
    assert.strictEqual(ownOpened, true, "the own page's WebSocket");
    assert.ok(ownLogins.length >= 1, "the own page's POST or beacon was carried out");
    await call("conn_close", { conn_id: target });
  },

  // Log in, join, send, and see a line said by a user of the chat server; over WebSocket and over polling.
  async chat(browser, control) {
    for (const [transport, nick] of [["websocket", "tab1"], ["poll", "tab2"]]) {
      const page = await browser.newPage();
      await logIn(page, env.PAGE + "?transport=" + transport, nick);
      assert.strictEqual(await page.evaluate(() => window.murmurel.transport), transport);
      await joinMain(page);
      await send(page, "hello from " + nick);
      await waitForLine(page, nick, "hello from " + nick);
      await control.ok("say", { name: "bob", channel: "main", text: "hi " + nick });
      await waitForLine(page, "bob", "hi " + nick);
      const members = await page.$$eval("#members li", (items) => items.map((i) => i.textContent));
      assert.deepStrictEqual(members.sort(), ["bob", nick].sort());
      await logOut(page);
    }
  },

  // Lines go to their channel's stream, with their times: the channel shown shows only its own lines, another
  // channel's new lines wait behind its tab, marked unread. The status line says how the page is connected.
  async streams(browser, control) {
    const page = await browser.newPage();
    await page.goto(env.PAGE);
    assert.ok(await page.isHidden("#room"), "the room is hidden before the login");
    await logIn(page, env.PAGE, "tab1");
    assert.strictEqual(await page.textContent("#status"), "connected (WebSocket)");
    await joinMain(page);
    await page.click('#channels li[data-channel="side"]');
    await page.waitForFunction(() => window.murmurel.state.current === "side", null, { timeout: TIMEOUT });
    await control.ok("join", { name: "bob", channel: "side" });
    await control.ok("say", { name: "bob", channel: "main", text: "in main" });
    await control.ok("say", { name: "bob", channel: "side", text: "in side" });
    await waitForLine(page, "bob", "in main");
    await waitForLine(page, "bob", "in side");
    const shown = () => page.$$eval("#lines .line:not([hidden])", (lines) => lines.map((l) => l.textContent));
    const stamped = /^\d\d:\d\d:\d\d bob: in (main|side)$/;
    let lines = await shown();
    assert.deepStrictEqual(lines.map((l) => (l.match(stamped) || [])[1]), ["side"], JSON.stringify(lines));
    assert.strictEqual(await page.textContent('#tabs button[data-channel="main"]'), "main •");
    await page.click('#tabs button[data-channel="main"]');
    lines = await shown();
    assert.deepStrictEqual(lines.map((l) => (l.match(stamped) || [])[1]), ["main"], JSON.stringify(lines));
    assert.strictEqual(await page.textContent('#tabs button[data-channel="main"]'), "main");
    await control.ok("part", { name: "bob", channel: "side" });
    await page.click("#logout");
    await page.waitForSelector("#login:not([hidden])", { timeout: TIMEOUT });
    assert.strictEqual(await page.textContent("#status"), "logged out");
    assert.ok(await page.isHidden("#room"));
    await page.close();
  },

  // Six tabs of one browser, all logged in over WebSocket at once: each sees every tab's line and the server's.
  async tabs(browser, control) {
    const context = await browser.newContext();
    const pages = [];
    for (let i = 1; i <= 6; i++) {
      const page = await context.newPage();
      await logIn(page, env.PAGE + "?shared=0", "tab" + i);
      await joinMain(page);
      pages.push(page);
    }
    for (let i = 0; i < 6; i++) await send(pages[i], "line of tab" + (i + 1));
    await control.ok("say", { name: "bob", channel: "main", text: "to all six" });
    for (const page of pages) {
      assert.strictEqual(await page.evaluate(() => window.murmurel.transport), "websocket");
      for (let i = 1; i <= 6; i++) await waitForLine(page, "tab" + i, "line of tab" + i);
      await waitForLine(page, "bob", "to all six");
    }
    // A closed tab's session stays resumable for a minute (a reload picks it up): these log out.
    for (const page of pages) await logOut(page);
    await context.close();
  },

  // The page served from an allowed origin calls the API on another origin (a preflight first: the requests are
  // application/json); the same page from a foreign origin is refused and its login is not carried out.
  async cors(browser, control) {
    const page = await browser.newPage();
    await logIn(page, env.OTHER_PAGE + "?transport=poll&api=" + encodeURIComponent(env.API), "tab3");
    await joinMain(page);
    await control.ok("say", { name: "bob", channel: "main", text: "across origins" });
    await waitForLine(page, "bob", "across origins");
    await page.click("#logout");
    const before = (await control.ok("commands")).commands.length;
    const foreign = await browser.newPage();
    await foreign.goto(env.FOREIGN_PAGE + "?transport=poll&api=" + encodeURIComponent(env.API));
    await foreign.fill("#nick", "tab4");
    await foreign.fill("#password", "pw");
    await foreign.click("#login-form button", { noWaitAfter: true });
    await foreign.waitForFunction(() => document.getElementById("login-error").textContent.includes("Login failed"),
                                  null, { timeout: TIMEOUT });
    const after = (await control.ok("commands")).commands.slice(before);
    assert.deepStrictEqual(after.filter((c) => c.id === 1001), [], "no login from the foreign page");
    assert.ok(!(await control.ok("state")).state.online.includes("tab4"));
  },

  // Lines said at the moment nginx cuts a poll: none lost with resume. Then replies that the server wrote and
  // that are lost on the way (read in full and dropped before the page gets them, as a proxy or a network cut after
  // the write would): without resume exactly their lines are lost, with resume none. Needs a server that numbers its
  // actions.
  async resume(browser, control) {
    const probe = await browser.newPage();
    await logIn(probe, env.CUT_PAGE + "?shared=0&transport=poll&wait=2", "tab5");
    await joinMain(probe);
    await control.ok("say", { name: "bob", channel: "main", text: "numbered?" });
    await waitForLine(probe, "bob", "numbered?");
    const numbered = await probe.evaluate(() => window.murmurel.resumeSupported);
    await logOut(probe);
    if (!numbered) {
      console.log("SKIP: the server answers get_actions without sequence numbers (no resume support)");
      return;
    }
    // Each round waits for one cut (a few seconds): 50 rounds where nothing may be lost, 20 where the loss is only
    // reported.
    const rounds = { withResume: 50, withoutResume: 20 };
    const cutMs = Number(env.CUT_SECONDS) * 1000;
    async function lostToCuts(resume, nick, rounds) {
      const page = await browser.newPage();
      // "wait" above nginx's cut: every poll that nothing answers is cut by nginx.
      const query = "?shared=0&transport=poll&wait=" + (Number(env.CUT_SECONDS) + 5) + (resume ? "" : "&resume=0");
      await logIn(page, env.CUT_PAGE + query, nick);
      await joinMain(page);
      await page.evaluate(() => {
        window.pollStarts = [];
        const original = window.fetch;
        window.fetch = function (url, init) {
          if (init && init.body && init.body.includes('"get_actions"')) window.pollStarts.push(Date.now());
          return original.apply(this, arguments);
        };
      });
      const said = [];
      for (let round = 0; round < rounds; round++) {
        // A fresh poll has just gone out: the line is said as nginx gives up on it.
        const started = await page.waitForFunction((n) => window.pollStarts.length > n && window.pollStarts.at(-1),
                                                   await page.evaluate(() => window.pollStarts.length),
                                                   { timeout: TIMEOUT });
        const start = await started.jsonValue();
        const now = await page.evaluate(() => Date.now());
        await sleep(Math.max(0, start + cutMs - now - 5));
        const text = nick + " round " + round;
        said.push(text);
        await control.ok("say", { name: "bob", channel: "main", text });
      }
      await sleep(cutMs + 2000);
      const seen = await page.evaluate(() => window.murmurel.lines.map((l) => l.text));
      await logOut(page);
      return said.filter((t) => !seen.includes(t)).length;
    }
    // Without resume a line is lost to a cut only when it is written into a poll that nginx has given up on before
    // the server has seen the close: the server keeps every action whose write fails, so that window is narrow and
    // the count is reported, not required.
    const lostWithout = await lostToCuts(false, "tab5", rounds.withoutResume);
    const lostWith = await lostToCuts(true, "tab6", rounds.withResume);

    async function lostToDrops(resume, nick) {
      const page = await browser.newPage();
      await tracePolls(page);
      const dropped = [];     // the lines of the replies that never reached the page
      const delivered = [];   // the lines of the replies that did
      let dropNext = false;   // the next reply that holds a line is dropped
      // A poll still open when the page closes at the end fails to be handled: nothing to report then.
      const closing = () => {};
      await page.route((url) => url.href === env.API, async (route) => {
        if (!(route.request().postData() || "").includes('"get_actions"')) return route.continue().catch(closing);
        let response, body;
        try {
          response = await route.fetch({ timeout: 0 });
          body = await response.text();
        } catch (e) {
          return route.abort().catch(closing);
        }
        const lines = linesIn(body);
        if (dropNext && lines.length) {
          dropNext = false;
          dropped.push(...lines);
          return route.abort("connectionreset").catch(closing);
        }
        delivered.push(...lines);
        return route.fulfill({ response, body }).catch(closing);
      });
      await logIn(page, env.PAGE + "?shared=0&transport=poll&wait=2" + (resume ? "" : "&resume=0"), nick);
      await joinMain(page);
      const said = [];
      for (let round = 0; round < 2 * DROPS; round++) {
        const text = nick + " drop round " + round;
        said.push(text);
        dropNext = round % 2 === 0;
        await control.ok("say", { name: "bob", channel: "main", text });
        // The round is over when a reply with the line has been dropped or has reached the page; with resume a
        // dropped line comes again in the next poll's reply.
        for (const deadline = Date.now() + TIMEOUT; !dropped.includes(text) && !delivered.includes(text);) {
          assert.ok(Date.now() < deadline, "no reply brought " + text);
          await sleep(20);
        }
        if (resume || !dropped.includes(text)) await waitForLine(page, "bob", text);
      }
      await sleep(1000);  // a line that should not come has had time to come
      const seen = await page.evaluate(() => window.murmurel.lines.map((l) => l.text));
      await page.click("#logout");
      await page.waitForSelector("#login:not([hidden])", { timeout: TIMEOUT });
      await page.unrouteAll({ behavior: "ignoreErrors" });  // a poll still open is not waited for
      await page.close();
      return { dropped: dropped.length, lost: said.filter((t) => !seen.includes(t)).length };
    }
    const DROPS = 5;
    const dropsWithout = await lostToDrops(false, "tab5");
    const dropsWith = await lostToDrops(true, "tab6");
    console.log(JSON.stringify({ rounds, lostWithout, lostWith, dropsWithout, dropsWith }));
    assert.strictEqual(lostWith, 0, "lines lost to nginx's cuts with resume");
    assert.deepStrictEqual([dropsWithout.dropped, dropsWith.dropped], [DROPS, DROPS], "lines in dropped replies");
    assert.strictEqual(dropsWithout.lost, dropsWithout.dropped, "without resume the dropped lines are lost");
    assert.strictEqual(dropsWith.lost, 0, "with resume the dropped lines come again");
  },

  // Several reloads of a polling page while a user of the chat server keeps talking: each reload picks the same
  // session up, and at the end every line said is on the page once.
  async reload(browser, control) {
    const page = await browser.newPage();
    await tracePolls(page);
    await logIn(page, env.PAGE + "?shared=0&transport=poll&wait=2", "tab5");
    await joinMain(page);
    const connId = await page.evaluate(() => window.murmurel.state.connId);
    const said = [];
    let talking = true;
    const talker = (async () => {
      for (let i = 0; talking; i++) {
        const text = "during reload " + i;
        said.push(text);
        await control.ok("say", { name: "bob", channel: "main", text });
        await sleep(30);
      }
    })();
    try {
      for (let reload = 0; reload < 5; reload++) {
        await sleep(200 + 150 * reload);  // the reloads fall at different points of the polls
        const loaded = page.waitForEvent("load", { timeout: TIMEOUT });
        await page.evaluate(() => setTimeout(() => window.murmurel.reloadPage(), 0));
        await loaded;
        assert.strictEqual(await page.evaluate(() => window.murmurel.ready), true, "reload " + reload + " resumed");
        assert.strictEqual(await page.evaluate(() => window.murmurel.state.connId), connId);
      }
    } finally {
      talking = false;
      await talker;
    }
    const last = said[said.length - 1];
    await waitForLine(page, "bob", last);
    const texts = await page.evaluate(() => window.murmurel.lines.map((l) => l.text));
    const missing = said.filter((t) => !texts.includes(t));
    const twice = said.filter((t) => texts.indexOf(t) !== texts.lastIndexOf(t));
    assert.deepStrictEqual({ missing, twice }, { missing: [], twice: [] }, said.length + " lines said");
    console.log(JSON.stringify({ reloads: 5, lines: said.length }));
    await logOut(page);
  },
};

(async () => {
  const scenario = scenarios[process.argv[2]];
  if (!scenario) throw new Error("no scenario " + process.argv[2]);
  const browser = await chromium.launch({ executablePath: env.CHROMIUM, headless: true,
                                          args: ["--no-sandbox", "--disable-gpu"] });
  const control = new Control(env.CONTROL_PORT);
  try {
    await scenario(browser, control);
  } finally {
    control.close();
    await browser.close();
  }
})().catch((error) => {
  console.error(error && error.stack ? error.stack : error);
  process.exit(1);
});
