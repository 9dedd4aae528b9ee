// The web chat example in headless Chromium (Debian's, driven by playwright-core), behind nginx, against the
// devhost. One scenario per run: node browser_chat.cjs <chat|streams|tabs|cors|resume|reload>. Environment:
// PLAYWRIGHT_CORE (the package's folder), CHROMIUM (the browser), PAGE (the page through nginx), OTHER_PAGE and
// FOREIGN_PAGE (the page served from an allowed and from a foreign origin), API (the API through nginx), CUT_PAGE
// (through the nginx server whose read time-out is cut short), CUT_SECONDS, CONTROL_PORT (the devhost's control
// port).
// Prints "SKIP: reason" and exits 0 when a scenario cannot run here; any failure exits 1.
"use strict";
const assert = require("assert");
const net = require("net");
const { chromium } = require(process.env.PLAYWRIGHT_CORE);

const env = process.env;
const TIMEOUT = 30000 * Number(env.TIMING_FACTOR || 1);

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
      await logIn(page, env.PAGE, "tab" + i);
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
    await logIn(probe, env.CUT_PAGE + "?transport=poll&wait=2", "tab5");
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
      const query = "?transport=poll&wait=" + (Number(env.CUT_SECONDS) + 5) + (resume ? "" : "&resume=0");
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
      await logIn(page, env.PAGE + "?transport=poll&wait=2" + (resume ? "" : "&resume=0"), nick);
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
    await logIn(page, env.PAGE + "?transport=poll&wait=2", "tab5");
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
