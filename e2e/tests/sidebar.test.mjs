// The sidebar in the real window: folders added by a drop over the sidebar and through the folder
// button, a drop over the main area ignored, a plain folder offered a git init, and a project
// removed through its "…" menu while its folder stays on disk; headers dragged into a new order
// that survives a relaunch with the collapsed projects and tab lists; the filter; live states from
// hook lines written to the application's socket; the keep-awake popover; project settings; and
// no macOS names in any of these views.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { App, scratchFolder } from "../harness.mjs";
import { signIn } from "../gitWorkspaces.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
const scratch = scratchFolder("sidebar");
fs.mkdirSync(path.join(scratch, "ws"));
// systemd-inhibit needs logind, which a test machine may lack or refuse: the stand-in holds instead.
const tools = path.join(scratch, "bin");
fs.mkdirSync(tools);
fs.symlinkSync(path.join(fixtures, "inhibitor"), path.join(tools, "systemd-inhibit"));
// Workspace listings per project folder: listings/<folder name>.json, when there.
const listings = path.join(scratch, "listings");
fs.mkdirSync(listings);
// The application's git init commits as the user; the test's HOME has no git identity.
Object.assign(process.env, {
  PATH: `${tools}:${fixtures}/ws-listings:${fixtures}:${process.env.PATH}`,
  WS_LISTINGS: listings,
  WS_FAKE_DIR: path.join(scratch, "ws"),
  GIT_AUTHOR_NAME: "t",
  GIT_AUTHOR_EMAIL: "t@t",
  GIT_COMMITTER_NAME: "t",
  GIT_COMMITTER_EMAIL: "t@t",
});

function folder(name, { git = true } = {}) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, "README"), "hello\n");
  if (!git) return dir;
  const run = (...args) => execFileSync("git", ["-C", dir, ...args], { stdio: "ignore" });
  run("init", "-q", "-b", "main");
  run("-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "init");
  return dir;
}

const emit = (app, event, payload) => app.invoke("shell:emit", { event, payload });
const projectNames = async (app) => ((await app.invoke("projects_list")).value ?? []).map((p) => p.name);
const sidebarHas = (app, name) =>
  app.driver.executeScript(
    "return [...document.querySelectorAll('[data-project-id] button')].some((b) => b.textContent === arguments[0])",
    name,
  );

async function drop(app, paths, x, y) {
  const ratio = await app.driver.executeScript("return window.devicePixelRatio || 1");
  const position = { x: x * ratio, y: y * ratio };
  await emit(app, "drag-drop", { type: "enter", position });
  await emit(app, "drag-drop", { type: "drop", position, paths });
}

async function clickButton(app, label) {
  const button = await app.driver.findElement(By.xpath(`//button[normalize-space(.)='${label}']`));
  await button.click();
}

test("projects come in by drop and by the folder button, and leave through the menu", async () => {
  const alpha = folder("alpha");
  const beta = folder("beta");
  const gamma = folder("gamma");
  const plain = folder("plain", { git: false });
  const app = await App.launch("sidebar");
  try {
    await signIn(app);

    await app.step("drop over the sidebar", async () => {
      await drop(app, [alpha], 60, 400);
      await app.waitFor("alpha in the sidebar", () => sidebarHas(app, "alpha"));
    });

    await app.step("drop over the main area", async () => {
      await drop(app, [beta], 900, 400);
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(await projectNames(app), ["alpha"]);
    });

    await app.step("folder button", async () => {
      await app.answer("shell:dialog_open", gamma, 1);
      await app.driver.findElement(By.css("button[aria-label='Open a project folder']")).click();
      await app.waitFor("gamma in the sidebar", () => sidebarHas(app, "gamma"));
    });

    await app.step("git init for a plain folder", async () => {
      await drop(app, [plain], 60, 400);
      await app.waitFor("the git init question", () =>
        app.driver.executeScript("return document.body.innerText.includes('Create a git repository in plain?')"),
      );
      await clickButton(app, "Create repository");
      await app.waitFor("plain in the sidebar", () => sidebarHas(app, "plain"));
      const branch = execFileSync("git", ["-C", plain, "branch", "--show-current"]).toString().trim();
      assert.equal(branch, "main");
    });

    await app.step("remove through the menu", async () => {
      const open = async () => {
        // The row's buttons show on hover; a script click does not need the pointer there.
        await app.driver.executeScript("document.querySelector(\"button[aria-label='Actions of alpha']\").click()");
        await app.driver.findElement(By.xpath("//*[@role='menuitem'][normalize-space(.)='Remove from Vantorel Tavrick…']")).click();
      };
      await open();
      await clickButton(app, "Cancel");
      assert.ok((await projectNames(app)).includes("alpha"));
      await open();
      await clickButton(app, "Remove");
      await app.waitFor("alpha gone", async () => !(await projectNames(app)).includes("alpha"));
      assert.equal(await sidebarHas(app, "alpha"), false);
      assert.ok(fs.existsSync(path.join(alpha, "README")));
    });
  } finally {
    await app.close();
  }
});

const ids = async (app) => Object.fromEntries(((await app.invoke("projects_list")).value ?? []).map((p) => [p.name, p.id]));
const sectionOrder = (app) =>
  app.driver.executeScript(
    "return [...document.querySelectorAll('[data-project-id]')].map((s) => s.querySelector('button').textContent)",
  );
const workspaceLabels = (app) =>
  app.driver.executeScript(
    "return [...document.querySelectorAll('[data-workspace-row] > div > button span.truncate')].map((s) => s.textContent)",
  );
// Hover-only buttons are clicked through the page: the pointer is elsewhere.
const clickLabelled = (app, label) =>
  app.driver.executeScript(
    "const b = document.querySelector(`[aria-label=\"${arguments[0]}\"]`); if (!b) throw new Error('no ' + arguments[0]); b.click()",
    label,
  );
const has = (app, selector) => app.driver.executeScript("return !!document.querySelector(arguments[0])", selector);
async function addProjects(app, dirs) {
  for (const dir of dirs) {
    const added = await app.invokeOk("projects_add", { path: dir });
    await app.invokeOk("workspaces_refresh", { projectId: added.id });
  }
}

function newSession(workspaceId, cwd, kind = "shell") {
  return {
    session: {
      workspace_id: workspaceId,
      kind,
      cwd,
      command: null,
      agent: kind === "agent" ? "claude" : null,
      claude_session_uuid: null,
      initial_prompt: null,
      parent_session_id: null,
      notepad_id: null,
    },
  };
}

// A header dragged with the pointer: pressed, moved past the threshold, then over the target.
async function dragHeader(app, fromId, toId) {
  const from = await app.driver.findElement(By.css(`[data-project-id="${fromId}"] > div`));
  const to = await app.driver.findElement(By.css(`[data-project-id="${toId}"] > div`));
  await app.driver
    .actions({ async: true })
    .move({ origin: from })
    .press()
    .move({ origin: from, y: -6 })
    .move({ origin: to, y: -4, duration: 150 })
    .move({ origin: to, y: -3 })
    .release()
    .perform();
}

test("the order, collapsed projects and tab lists survive a relaunch; the filter finds a task reference", async () => {
  const [alpha, beta, gamma] = ["order-alpha", "order-beta", "order-gamma"].map((n) => folder(n));
  const checkout = path.join(scratch, "order-alpha-checkout");
  fs.mkdirSync(checkout);
  const app = await App.launch("sidebar-order");
  let byName;
  try {
    await app.step("set-up", async () => {
      await addProjects(app, [beta, gamma]);
      fs.writeFileSync(
        path.join(listings, "order-alpha.json"),
        JSON.stringify([
          { site: "alpha-checkout", branch: "feature/ABC-T42-checkout", path: checkout, base: "main", dirty: false, ahead: 0 },
        ]),
      );
      await addProjects(app, [alpha]);
      byName = await ids(app);
      const list = await app.invokeOk("workspaces_list", { projectId: byName["order-alpha"] });
      const main = list.find((w) => w.path === alpha);
      const feature = list.find((w) => w.branch === "feature/ABC-T42-checkout");
      assert.ok(main && feature, JSON.stringify(list));
      await app.invokeOk("workspaces_rename", { workspaceId: feature.id, name: "Checkout page" });
      await app.invokeOk("sessions_create", newSession(main.id, alpha));
      await app.invokeOk("sessions_create", newSession(feature.id, checkout));
      await app.invokeOk("sessions_create", newSession(feature.id, checkout));
      await signIn(app);
      assert.deepEqual(await sectionOrder(app), ["order-beta", "order-gamma", "order-alpha"]);
    });

    await app.step("drag", async () => {
      await dragHeader(app, byName["order-alpha"], byName["order-beta"]);
      await app.waitFor("the new order", async () => (await sectionOrder(app)).join() === "order-alpha,order-beta,order-gamma");
      await app.waitFor("the stored order", async () => (await projectNames(app)).join() === "order-alpha,order-beta,order-gamma");
      // The release was the end of a drag, not a click on the name.
      assert.equal(await has(app, "[data-page='project']"), false);
    });

    await app.step("collapse", async () => {
      await clickLabelled(app, "Collapse order-beta");
      await clickLabelled(app, "Collapse the sessions of Checkout page");
      await app.waitFor("both folded", async () => (await has(app, "[aria-label='Expand order-beta']")) && (await has(app, "[aria-label='Expand the sessions of Checkout page']")));
    });

    await app.step("filter", async () => {
      const input = await app.driver.findElement(By.css("input[aria-label='Filter workspaces']"));
      await input.click();
      await app.driver.actions().sendKeys("abc-t42").perform();
      await app.waitFor("one match", async () => (await workspaceLabels(app)).join() === "Checkout page");
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await app.waitFor("the filter cleared", async () => (await input.getAttribute("value")) === "");
      assert.ok((await workspaceLabels(app)).length > 1);
    });

    // A hidden hint must leave its width to the name; the selected row's shows at the row's end.
    await app.step("key hints", async () => {
      const hints = () =>
        app.driver.executeScript(
          `return [...document.querySelectorAll('[data-workspace-row] > div > button')].flatMap((b) => {
             const hint = [...b.children].find((s) => /^Ctrl\\+[1-9]$/.test(s.textContent));
             if (!hint) return [];
             const [row, box] = [b.getBoundingClientRect(), hint.getBoundingClientRect()];
             const end = row.right - parseFloat(getComputedStyle(b).paddingRight);
             return [{ selected: b.hasAttribute('aria-current'), width: box.width, atEnd: Math.abs(box.right - end) < 1 }];
           })`,
        );
      const placed = (list) => list.every((h) => (h.selected ? h.width > 0 && h.atEnd : h.width === 0));
      const before = await hints();
      assert.ok(before.length > 1 && placed(before), JSON.stringify(before));
      const row = await app.driver.findElement(
        By.xpath("//*[@data-workspace-row]/div/button[.//span[contains(@class, 'truncate')][.='main']]"),
      );
      await row.click();
      await app.waitFor("the row selected", async () => (await hints()).some((h) => h.selected));
      const after = await hints();
      assert.ok(placed(after), JSON.stringify(after));
    });
  } finally {
    await app.close({ keepHome: true });
  }

  const again = await App.launch("sidebar-order-again", { home: app.home });
  try {
    await again.step("after-relaunch", async () => {
      await signIn(again);
      assert.deepEqual(await sectionOrder(again), ["order-alpha", "order-beta", "order-gamma"]);
      assert.deepEqual(await projectNames(again), ["order-alpha", "order-beta", "order-gamma"]);
      assert.ok(await has(again, "[aria-label='Expand order-beta']"));
      await again.waitFor("the tab lists", async () => {
        const folded = await again.driver.executeScript(
          "return document.querySelector(\"[aria-label='Expand the sessions of Checkout page']\")?.textContent ?? ''",
        );
        const tabRows = await again.driver.executeScript("return document.querySelectorAll('[data-tab-row]').length");
        return folded === "2" && tabRows === 1;
      });
    });
  } finally {
    await again.close();
  }
});

// One line on kestrin.sock, as the hook program writes it.
function hookLine(app, session, hook, payload) {
  const root = path.join(app.home, ".local/share");
  const folder = fs.readdirSync(root).find((d) => fs.existsSync(path.join(root, d, "kestrin.sock")));
  assert.ok(folder, "the application's socket");
  return new Promise((resolve, reject) => {
    const c = net.createConnection(path.join(root, folder, "kestrin.sock"), () =>
      c.end(`${JSON.stringify({ session: String(session), hook, payload })}\n`),
    );
    c.on("error", reject);
    c.on("close", resolve);
  });
}

// Texts a Linux user must not meet: the visible text, tooltips and accessible names of the page
// as it stands, each tooltip opened by focusing its trigger.
const macWords = /⌘|\bMac\b|Finder|caffeinate/;
async function assertLinuxWording(app, where) {
  const found = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const texts = [document.body.textContent];
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]'))
      texts.push(el.getAttribute('title') ?? '', el.getAttribute('aria-label') ?? '', el.getAttribute('placeholder') ?? '');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    (async () => {
      for (const trigger of document.querySelectorAll('button, input, [tabindex]')) {
        trigger.focus();
        await frame();
        for (const tip of document.querySelectorAll('[role=tooltip]')) texts.push(tip.textContent);
        trigger.blur();
      }
      done(texts);
    })();`);
  const bad = found.filter((t) => t && macWords.test(t));
  assert.deepEqual(bad, [], `macOS wording on ${where}`);
}

test("hook lines on the socket: waiting items, the home page, a pinned tab's live icon", async () => {
  const alpha = folder("hooks-alpha");
  const app = await App.launch("sidebar-hooks");
  try {
    let session;
    await app.step("set-up", async () => {
      await addProjects(app, [alpha]);
      const [main] = await app.invokeOk("workspaces_list", { projectId: (await ids(app))["hooks-alpha"] });
      session = (await app.invokeOk("sessions_create", newSession(main.id, alpha, "agent"))).id;
      await app.invokeOk("sessions_set_starred", { sessionId: session, starred: true });
      await signIn(app);
    });

    const pinnedIcon = () =>
      app.driver.executeScript(
        `return document.querySelector('[data-pinned-row="${session}"] [role=img]')?.getAttribute('aria-label') ?? null`,
      );
    await app.step("hooks", async () => {
      // The pinned row comes with the tab lists, which are asked for after the first rows.
      await app.waitFor("the pinned tab idle", async () => (await pinnedIcon()) === "Idle");
      await hookLine(app, session, "Stop", { session_id: "c0ffee00-0000-4000-8000-000000000001" });
      await app.waitFor("the pinned tab done", async () => (await pinnedIcon()) === "Done, not seen yet");
      await hookLine(app, session, "PermissionRequest", {
        tool_name: "Bash",
        tool_input: { command: "make test", description: "Run the tests\nall of them" },
      });
      await app.waitFor("the pinned tab waiting", async () => (await pinnedIcon()) === "Permission to grant");
    });

    await app.step("waiting", async () => {
      const waiting = await app.driver.executeScript(
        `return [...document.querySelectorAll('[data-waiting-row]')].map((r) => [Number(r.dataset.waitingRow), r.querySelector('[role=img]').getAttribute('aria-label')])`,
      );
      assert.deepEqual(waiting, [[session, "Permission to grant"]]);
      const home = await app.driver.executeScript(
        "return [...document.querySelectorAll('[data-attention-item]')].map((i) => i.textContent)",
      );
      assert.equal(home.length, 2);
      assert.ok(home.some((t) => t.startsWith("permission") && t.includes("Bash: Run the tests")), home.join(" | "));
      assert.ok(home.some((t) => t.startsWith("done")), home.join(" | "));
      await assertLinuxWording(app, "the sidebar and home page with waiting items");
    });

    await app.step("open-done", async () => {
      await app.driver.executeScript(
        "[...document.querySelectorAll('[data-attention-item] > button')].find((b) => b.textContent.startsWith('done')).click()",
      );
      await app.waitFor("the done item resolved", async () => {
        const items = (await app.invoke("attention_list")).value ?? [];
        return items.length === 1 && items[0].kind === "permission";
      });
      assert.equal(await has(app, "[data-page='workspace']"), true);
    });
  } finally {
    await app.close();
  }
});

test("keep-awake popover, project page and settings: a manual hold, a new swatch, the Node profile", async () => {
  const alpha = folder("settings-alpha");
  const app = await App.launch("sidebar-settings");
  try {
    let id;
    await app.step("set-up", async () => {
      await addProjects(app, [alpha]);
      id = (await ids(app))["settings-alpha"];
      await signIn(app);
    });

    const popoverText = () =>
      app.driver.executeScript("return document.querySelector('[role=dialog][aria-label=\"Keep awake\"]')?.textContent ?? ''");
    await app.step("keep-awake", async () => {
      // The button is drawn with the first frame and its popover comes in a chunk: the press is
      // made once the popover's own trigger stands in the footer, on the element itself (a pointer
      // click aimed while the window still takes its signed-in size can land beside it).
      const trigger = "button[aria-label^='Keep awake:'][aria-haspopup]";
      await app.waitFor("the keep-awake popover's trigger", () => has(app, trigger));
      await app.driver.executeScript("document.querySelector(arguments[0]).click()", trigger);
      await app.waitFor("the popover", async () => (await popoverText()).includes("Keep awake for"));
      await assertLinuxWording(app, "the keep-awake popover");
      await clickButton(app, "5 min");
      await app.waitFor("the hold", async () => {
        const text = await popoverText();
        return text.includes("Held by you") && text.includes("5 min left");
      });
      const held = await app.invokeOk("keep_awake_status");
      assert.ok(held.manual && held.manual.until !== null, JSON.stringify(held));
      await assertLinuxWording(app, "the keep-awake popover with a hold");
      await clickButton(app, "Stop");
      await app.waitFor("the hold ended", async () => (await popoverText()).includes("Keep awake for"));
      assert.equal((await app.invokeOk("keep_awake_status")).manual, null);
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    });

    await app.step("project-page", async () => {
      await clickButton(app, "settings-alpha");
      await app.waitFor("the project page", () => has(app, "[data-page='project']"));
      await assertLinuxWording(app, "the project page");
      await app.driver.executeScript("document.querySelector(\"button[aria-label='Actions of settings-alpha']\").click()");
      await app.waitFor("the project menu", () => has(app, "[role=menu]"));
      await assertLinuxWording(app, "the project menu");
      await app.driver.findElement(By.xpath("//*[@role='menuitem'][normalize-space(.)='Project Settings…']")).click();
      await app.waitFor("the settings page", () => has(app, `[data-project-settings="${id}"]`));
      await assertLinuxWording(app, "the project settings");
    });

    await app.step("appearance", async () => {
      await app.driver.findElement(By.css("[role=radiogroup][aria-label='Project color'] [aria-label='purple']")).click();
      const initials = await app.driver.findElement(By.css("input[aria-label='Project initials']"));
      await initials.clear();
      await initials.sendKeys("ab", Key.ENTER);
      const swatch = `[data-project-id="${id}"] [data-swatch]`;
      await app.waitFor("the new swatch", async () =>
        app.driver.executeScript(
          `const s = document.querySelector(arguments[0]);
           const chosen = document.querySelector("[aria-label='Project color'] [aria-label='purple']");
           return s?.textContent === 'AB' && s.dataset.swatch === 'purple' &&
             getComputedStyle(s).backgroundColor === getComputedStyle(chosen).backgroundColor;`,
          swatch,
        ),
      );
      const stored = (await app.invokeOk("projects_list")).find((p) => p.id === id);
      assert.deepEqual([stored.color, stored.initials], ["purple", "AB"]);
    });

    await app.step("profile", async () => {
      await app.driver.findElement(By.xpath("//*[@role='radiogroup'][@aria-label='Workspace profile']//label[normalize-space(.)='Node']")).click();
      const file = path.join(alpha, ".ws.json");
      await app.waitFor("the profile in .ws.json", () => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, "utf8")).profile === "node");
    });
  } finally {
    await app.close();
  }
});
