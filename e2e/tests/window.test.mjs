// The real window: the embedded page under its policy, the command transport, channels and the
// refusal of foreign origins. One application serves every case of this file.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import http from "node:http";
import { after, before, test } from "node:test";
import { App } from "../harness.mjs";

let app;
before(async () => {
  app = await App.launch("window");
});
after(async () => {
  await app?.close();
});

test("the page comes from the embedded assets under the content security policy", () =>
  app.step("policy", async () => {
    const page = await app.driver.executeScript(
      "return { href: location.href, origin: location.origin, title: document.title }",
    );
    assert.equal(page.href, "tavrick://localhost/index.html");
    assert.equal(page.title, "Vantorel Tavrick");

    // An inline script injected into the page must not run: script-src has no 'unsafe-inline'.
    const inline = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      document.addEventListener(
        "securitypolicyviolation",
        (e) => done({ ran: window.__inlineRan === true, violated: e.effectiveDirective }),
        { once: true },
      );
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);`);
    assert.deepEqual(inline, { ran: false, violated: "script-src-elem" });

    // The header itself: scripts are limited to the page's own files and their hashes.
    const header = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch("/no/such/route").then(async (r) => done({
        csp: r.headers.get("content-security-policy"), type: r.headers.get("content-type"),
        body: (await r.text()).includes('id="root"') }), (e) => done({ error: String(e) }));`);
    assert.match(header.csp ?? "", /script-src 'self'( 'sha256-[A-Za-z0-9+/=]{44}')+;/);
    assert.match(header.csp, /object-src 'none'/);
    assert.equal(header.type, "text/html; charset=utf-8");
    assert.equal(header.body, true, "an unknown path falls back to the entry document");
  }));

test("commands resolve with their result and reject with the core's error value unchanged", () =>
  app.step("commands", async () => {
    for (const via of ["invoke", "postMessage"]) {
      assert.deepEqual(await app.invoke("settings_get_all", {}, via), { ok: true, value: {} }, via);
      assert.deepEqual(
        await app.invoke("settings_set", { key: "schema_version", value: "17" }, via),
        { ok: false, value: { kind: "invalid", message: "reserved setting `schema_version`" } },
        via,
      );
      assert.deepEqual(await app.invoke("no_such_command", {}, via), {
        ok: false,
        value: "Command no_such_command not found",
      });
    }
    assert.deepEqual(await app.invoke("settings_set", { key: "notify_level", value: "all" }), { ok: true, value: null });
    assert.deepEqual(await app.invoke("settings_get_all"), { ok: true, value: { notify_level: "all" } });
    const bad = await app.invoke("settings_set", { key: 7, value: "x" });
    assert.equal(bad.ok, false);
    assert.match(bad.value, /^invalid args `key` for command `settings_set`/);
    assert.deepEqual(await app.invoke("shell:app_version"), { ok: true, value: "1.20.0" });
    assert.deepEqual(await app.invoke("shell:deep_link_current"), { ok: true, value: null });
    assert.deepEqual(await app.invoke("shell:open_url", { url: "file:///etc/passwd" }), {
      ok: false,
      value: "Not allowed to open url file:///etc/passwd",
    });
  }));

test("long answers cross in pieces and resolve or reject as the same value", () =>
  app.step("pieces", async () => {
    const got = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const t = window.__TAVRICK__;
      const list = Array.from({ length: 6000 }, (_, i) =>
        ({ additions: i, path: "папка/文件-" + i + "/😀" + "é".repeat(i % 40), status: "added" }));
      const text = "ligne 😀 é\\n".repeat(40000);
      const error = { kind: "invalid", message: "no ".repeat(60000) };
      const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
      (async () => {
        const out = {};
        for (const via of ["invoke", "postMessage"]) {
          const call = (cmd) =>
            via === "invoke" ? t.invoke(cmd, {}) : window.webkit.messageHandlers.ipc.postMessage({ cmd, args: {} });
          await t.invoke("shell:test_answer", { cmd: "diff_list", result: list });
          await t.invoke("shell:test_answer", { cmd: "diff_file", result: text });
          await t.invoke("shell:test_answer", { cmd: "diff_commits", error });
          await t.invoke("shell:test_answer", { cmd: "diff_watch", result: [] });
          out[via] = {
            list: same(await call("diff_list"), list),
            text: (await call("diff_file")) === text,
            error: await call("diff_commits").then(() => "resolved", (e) => same(e, error)),
            empty: same(await call("diff_watch"), []),
          };
        }
        out.lost = await window.webkit.messageHandlers.ipc
          .postMessage({ cmd: "shell:answer_piece", args: { answer: 999999, piece: 0 } })
          .then(() => "resolved", (e) => String(e && e.message !== undefined ? e.message : e));
        done(out);
      })().catch((e) => done({ failed: String(e) }));`);
    const each = { list: true, text: true, error: true, empty: true };
    assert.deepEqual(got, { invoke: each, postMessage: each, lost: "no such answer piece" });
  }));

test("a channel delivers JSON messages and bytes in order", () =>
  app.step("channel", async () => {
    const got = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const seen = { seq: [], bytes: [], done: null };
      const id = window.__TAVRICK__.channel.create((m) => {
        if (m instanceof Uint8Array) seen.bytes.push(...m);
        else if (m.done) { seen.done = m; window.__TAVRICK__.channel.close(id); done(seen); }
        else seen.seq.push(m.seq);
      });
      window.__TAVRICK__.invoke("shell:test_channel", { channel: { __channel: id }, count: 300, bytes: 5002, chunk: 1000 })
        .catch((e) => done({ error: e }));`);
    assert.equal(got.error, undefined);
    assert.deepEqual(got.seq, [...Array(300).keys()]);
    const expected = [];
    for (let n = 0; n < 5; n++) for (let i = 0; i < 1000; i++) expected.push(n);
    expected.push(5, 5);
    assert.deepEqual(got.bytes, expected);
    assert.deepEqual(got.done, { done: true, bytes: 5002 });
  }));

test("pages of other origins are not loaded and reach no command", () =>
  app.step("foreign", async () => {
    let hits = 0;
    const server = http.createServer((req, res) => {
      hits++;
      res.setHeader("content-type", "text/html");
      res.end("<script>window.webkit.messageHandlers.ipc.postMessage({cmd:'app_quit',args:{restart:false}})</script>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const foreign = [
        `http://127.0.0.1:${server.address().port}/`,
        "data:text/html,<script>window.webkit.messageHandlers.ipc.postMessage({cmd:'app_quit',args:{restart:false}})</script>",
      ];
      // A refused navigation never finishes loading; the driver's wait for it is cut short.
      await app.driver.manage().setTimeouts({ pageLoad: 3000 });
      for (const url of foreign) {
        await app.driver.get(url).catch(() => {});
        await app.driver.executeScript(`location.href = arguments[0]`, url);
        // A round trip after the attempts proves the page is still ours and the app still runs.
        assert.deepEqual(await app.invoke("shell:app_version"), { ok: true, value: "1.20.0" });
        assert.equal(await app.driver.executeScript("return location.origin + location.pathname"), "tavrick://localhost/index.html");
      }
      assert.equal(hits, 0);
    } finally {
      await app.driver.manage().setTimeouts({ pageLoad: 60000 });
      server.close();
    }
  }));

test("a second launch hands its kestrin: links to the running window and exits", () =>
  app.step("single-instance", async () => {
    await app.record("deep-link://new-url");
    const env = await app.environment();
    delete env.TAVRICK_EXIT_FILE;
    const second = spawnSync(process.env.TAVRICK_BIN, ["kestrin://open/XX-T12", "--unrelated", "kestrin:run/XX-M3"], {
      env,
      encoding: "utf8",
    });
    assert.equal(second.status, 0, second.stderr);
    await app.waitFor("deep-link://new-url", async () => (await app.events("deep-link://new-url")).length === 1);
    assert.deepEqual(await app.events("deep-link://new-url"), [["kestrin://open/XX-T12", "kestrin:run/XX-M3"]]);
    // The first instance was started without links.
    assert.deepEqual(await app.invoke("shell:deep_link_current"), { ok: true, value: null });
  }));

test("the window's appearance follows the app_theme setting", () =>
  app.step("theme", async () => {
    const dark = () => app.driver.executeScript("return matchMedia('(prefers-color-scheme: dark)').matches");
    assert.equal((await app.invoke("settings_set", { key: "app_theme", value: "dark" })).ok, true);
    await app.waitFor("the dark appearance", async () => (await dark()) === true);
    assert.equal((await app.invoke("settings_set", { key: "app_theme", value: "light" })).ok, true);
    await app.waitFor("the light appearance", async () => (await dark()) === false);
  }));

test("a route of the page's own is answered with the entry document, whose script and styles load", () =>
  app.step("route", async () => {
    await app.driver.get("tavrick://localhost/projects/12/workspace");
    await app.waitFor("the page under a route", async () =>
      app.driver.executeScript("return document.querySelector('#root h1') !== null"),
    );
    const page = await app.driver.executeScript(
      "return { path: location.pathname, font: getComputedStyle(document.body).fontSize }",
    );
    assert.deepEqual(page, { path: "/projects/12/workspace", font: "13px" });
    await app.driver.get("tavrick://localhost/index.html");
  }));
